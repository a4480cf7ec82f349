// write-seeds DIRECTORY: gives each fuzzer a folder there, of real traffic or real texts.

#include <fuzz/Input.h>
#include <fuzz/Texts.h>
#include <fuzz/Trees.h>
#include <support/LinkPair.h>
#include <support/Records.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace Fuzz;

// Set by main before the first save, which puts the fuzzers' folders below it.
std::filesystem::path directory;

// The count runs on across all fuzzers and is not restarted for each folder. The first read-only
// choice writes replica/seed-1, and the writable one after it replica/seed-2,
// read-only-peer/seed-3 and writable-peer/seed-4.
void save(const char* fuzzer, const std::string& bytes) {
  static size_t count = 0;
  std::filesystem::create_directories(directory / fuzzer);
  std::ofstream file;
  // A failed open throws and so ends the run, instead of leaving a seed out in silence.
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file.open(directory / fuzzer / ("seed-" + std::to_string(++count)), std::ios::binary);
  file << bytes;
}

// Keeps in heard all that one side has to say, then hands the other side only the records that
// this call added, each in one piece.
void relay(Link& from, Link& to, Trees& trees, Input& heard) {
  const size_t before = heard.records.size();
  heard.append(from.output());
  from.outputSent(from.out()->bytes().size());
  for (size_t i = before; i < heard.records.size(); ++i) {
    trees.receive(to, heard.records[i], heard.records[i].size());
  }
}

// What a peer may say it could not send: changes of entities of its trees, named by their paths
// as the log's errors name them, and of what they do not hold, one of them long.
void reportOmissions(Link& link, const std::vector<Ptr<Mount>>& mounts) {
  constexpr size_t entitiesNamed = 4;
  std::vector<std::string> texts = {"a cable came loose",
                                    "'elsewhere', name: " + std::string(900, '.')};
  for (const Ptr<Mount>& mount : mounts) {
    if (!mount->root()) continue;
    const auto entities = Support::subtree(Kiv::wrap(mount->root()));
    for (size_t i = 0; i < std::min(entities.size(), entitiesNamed); ++i) {
      const auto attributes = Support::storedAttributes(*entities[i]->type());
      // Without this, back() below would be called on an empty list.
      if (attributes.empty()) continue;
      const Entity& entity = *Kiv::unwrap<Ptr<Entity>>(entities[i]);
      texts.push_back(std::string(Kiv::valueToStrep(entity.briefName())) + ", " +
                      std::string(attributes.back()->name()) + ": it is longer than the limit");
    }
  }
  for (const std::string& text : texts) {
    const auto record = Support::Record::control(Kiv::NboAttrLog::RecordId::omission,
                                                 Support::Payload().text(text));
    link.out()->putBytes(record.bytes());
  }
}

// A mount, and then changes by the side that may write, which also reports omissions.
void saveTraffic(U8 choice, Access access) {
  Trees owned;
  Trees replicas;
  Support::LinkPair pair;
  Input toOwner;
  Input toReplica;
  // Handling a record can make either side answer, so this goes round until both are silent.
  const auto drain = [&] {
    while (pair.owner->hasOutput() || pair.replica->hasOutput()) {
      relay(*pair.replica, *pair.owner, owned, toOwner);
      relay(*pair.owner, *pair.replica, replicas, toReplica);
    }
  };
  // The records only make sense against the trees they were recorded on, and the same choice grows
  // the same trees again.
  toOwner.trees = toReplica.trees = choice;
  owned.grow(choice);
  owned.publish(*pair.owner, access);
  replicas.mount(*pair.replica);
  drain();
  // The omissions are queued ahead of the changes, so the owner hears them first.
  if (access == Access::writable) reportOmissions(*pair.replica, replicas.mounts());
  for (int i = 0; i < 30; ++i) (access == Access::writable ? replicas : owned).change();
  drain();
  pair.replica->unmount(replicas.mounts().front());
  drain();

  toReplica.options = access == Access::writable ? Input::remounts : 0;
  save("replica", toReplica.bytes());
  // With read-only access the owner makes the changes, so only what the replica heard is kept.
  if (access != Access::writable) return;
  save("read-only-peer", toOwner.bytes());
  save("writable-peer", toOwner.bytes());
}

// A seed is one byte, the type's index in types, and then a text: for types[2], byte 2 and the
// text of one of its values.
void saveTexts() {
  const auto types = parsedTypes();
  const auto entities = fillDirectory();
  Support::Generator generator(0);
  for (size_t i = 0; i < types.size(); ++i) {
    const auto saveText = [&](const Ptr<Kiv::GenericIf>& object) {
      save("text", static_cast<char>(i) + std::string(object->strRep()));
    };
    for (const auto& entity : entities) {
      if (entity->type() == types[i]) saveText(entity);
    }
    // An entity's text must name one that exists, so entity types get the texts of the filled
    // directory, and other types four generated values.
    for (int n = 0; n < 4 && !types[i]->isEntity(); ++n) saveText(generator.value(*types[i]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-seeds DIRECTORY\n";
    return 2;
  }
  directory = argv[1];
  for (size_t choice = 0; choice < Trees::choices(); ++choice) {
    saveTraffic(choice, Access::readOnly);
    saveTraffic(choice, Access::writable);
  }
  saveTexts();
}
