// The code of docs/guide.md that is in no example, run to see that it does what the guide says, and
// the same for some of docs/attribute-log.md.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <kiv/entity/Dir.h>
#include <kiv/log/Connection.h>
#include <kiv/reflect/GenericIfEntity.h>
#include <mirroring/Mirroring.h>
#include <support/LinkPair.h>
#include <sys/socket.h>
#include <tapagg/TapAgg.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using Kiv::GenericIf;
using Kiv::KivAttr;
using Op = GenericIf::AttributeOp;
using testing::ElementsAre;
using testing::HasSubstr;

// Without the indentation.
std::string textOf(const std::string& path) {
  std::ifstream file(SOURCE_DIR "/" + path);
  EXPECT_TRUE(file) << path;
  // The newline in front lets a search for a line between two newlines find the first line too.
  std::string text = "\n";
  // std::ws skips blank lines along with the indentation, so texts compared with each other have
  // both lost them.
  for (std::string line; std::getline(file >> std::ws, line);) text += line + '\n';
  return text;
}

// Read at the first call and kept for the later ones.
const std::string& guide() {
  static const std::string text = textOf("docs/guide.md");
  return text;
}

// Whether a table of the guide has a row that starts with `label` and quotes `text`.
bool hasRow(const std::string& label, const Kiv::String8& text) {
  // The newline ties the label to the start of a row. Just the first such row is looked at, so all
  // the texts expected under one label have to stand in it.
  const size_t start = guide().find("\n| " + label);
  if (start == std::string::npos) return false;
  const std::string row = guide().substr(start, guide().find('\n', start + 1) - start);
  // With its backquotes the text must be quoted whole: 1 is not found in a row that quotes -1.
  return row.find("`" + std::string(text.view()) + "`") != std::string::npos;
}

// That the lines of the block of code of docs/attribute-log.md which holds `part` are in this file,
// in their order, though code that drives the link may stand between them.
void expectBlockHere(const std::string& part) {
  const std::string text = textOf("docs/attribute-log.md");
  const size_t at = text.find(part);
  // A failure here leaves only this helper; the test that called it runs on.
  ASSERT_NE(at, std::string::npos) << part;
  // Searches backwards from `part` for the fence that opens its block, then skips the rest of that
  // line.
  const size_t start = text.find('\n', text.rfind("```cpp", at));
  std::istringstream block(text.substr(start, text.find("```", at) - start));
  const std::string here = textOf("tests/docs/GuideTest.cpp");
  size_t found = 0;
  for (std::string line; std::getline(block, line) && found != std::string::npos;) {
    // Each search starts at the previous match, which is what enforces the order. The first line
    // not found leaves npos, which ends the loop and fails the check below.
    if (!line.empty()) found = here.find('\n' + line + '\n', found);
  }
  EXPECT_NE(found, std::string::npos) << "this file lacks a line of the block of " << part;
}

// Reads the descriptor's flags, which changes nothing and fails once the number is closed.
bool isOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Guide, EveryBlockOfCodeIsCompiled) {
  // A block may come from this file or from either example, but has to stand in one piece, unlike
  // in expectBlockHere.
  const std::string programs = textOf("tests/docs/GuideTest.cpp") +
                               textOf("examples/reflection.cpp") + textOf("examples/tapagg.cpp");
  const std::string opening = "```cpp";
  size_t blocks = 0;
  for (size_t at = 0; (at = guide().find(opening, at)) != std::string::npos; ++blocks) {
    // Past the fence, so the block begins with the newline after it and ends with the one before
    // the closing fence. Only whole lines can match.
    at += opening.size();
    const std::string block = guide().substr(at, guide().find("```", at) - at);
    EXPECT_NE(programs.find(block), std::string::npos) << "no program has" << block;
  }
  // Without this the test would pass if the guide had no block at all, or fenced its code
  // differently.
  EXPECT_GT(blocks, 0U);
}

TEST(Guide, AValidPtrIsNeverNull) {
  const auto config = Mirroring::configFactory("config");
  auto made = config->sessionIs("span1");
  static_assert(std::is_same_v<decltype(made), Kiv::ValidPtr<Mirroring::Session>>);
  EXPECT_THAT([&] { made = nullptr; },
              testing::ThrowsMessage<Kiv::RangeException>(testing::StrEq("null ValidPtr")));
  // The refused assignment has left `made` pointing to the session.
  EXPECT_EQ(made, config->session("span1"));

  Mirroring::Session::Ptr session = config->sessionIs("span1");  // With auto, a ValidPtr,
  session = nullptr;                                             // which would raise here.
  EXPECT_FALSE(session);
}

// Writes down what it hears, in order, for the test to compare.
struct Watcher : Mirroring::Session::NotifieeConst {
  void onTruncate() override { heard.push_back("truncate"); }
  void onSrcIntf(Kiv::Name key) override {
    // The handler is given the key alone, for an addition and a deletion alike. Looking the key up
    // tells which: after a deletion it is no longer found.
    heard.push_back(key + (notifier()->srcIntf(key) ? " came" : " went"));
  }
  std::vector<Kiv::String8> heard;
};

TEST(Guide, Reactors) {
  const auto config = Mirroring::configFactory("config");
  const auto session = config->sessionIs("span1");
  const auto watcher = Kiv::makePtr<Watcher>();
  watcher->notifierIs(session);
  watcher->isRegisteredNotifieeIs(true);

  session->truncateIs(true);                                // truncate
  session->truncateIs(true);                                // Nothing: it is no change.
  session->srcIntfIs("Ethernet1", Mirroring::directionRx);  // Ethernet1 came
  session->srcIntfIs("Ethernet1", Mirroring::directionTx);  // Nothing: the member changed.
  // Deletes one member here, and the handler hears of it by its key.
  session->srcIntfDelAll();                                 // Ethernet1 went
  EXPECT_THAT(watcher->heard, ElementsAre("truncate", "Ethernet1 came", "Ethernet1 went"));

  // A Config is no Session, so the watcher is left without a notifier.
  watcher->notifierIs(config);
  EXPECT_FALSE(watcher->notifier());

  // Its handler throws. The exception does not come out of truncateIs but is reported on stderr,
  // and the guide must quote that report.
  struct Failing : Mirroring::Session::NotifieeConst {
    void onTruncate() override { throw std::runtime_error("no room"); }
  } failing;
  failing.notifierIs(session);
  failing.isRegisteredNotifieeIs(true);
  testing::internal::CaptureStderr();
  session->truncateIs(false);
  // The guide's text has lost its indentation, so the report is looked for from the start of a
  // line.
  EXPECT_THAT(guide(), HasSubstr("\n" + testing::internal::GetCapturedStderr()));
}

TEST(Guide, NewFooTellsNobody) {
  const auto config = Mirroring::configFactory("config");
  const auto session = config->sessionIs("span1");
  // A second entity, filled only through the link, so that it shows what was sent.
  const auto replica = Mirroring::configFactory("config");
  Support::LinkPair links;
  links.owner->publish("config", config);
  links.replica->mount("config", replica);
  links.drain();
  // Drains first, so that a member not found has not been sent, rather than being still on its
  // way.
  const auto arrived = [&] {
    links.drain();
    return replica->session("span1")->srcIntf("Ethernet2");
  };

  // The member exists from here on, but nobody has been told, so its ACL can be set before anyone
  // sees it.
  const auto source = session->newSrcIntf("Ethernet2", Mirroring::directionRx);
  source->srcAclIs("web");
  EXPECT_FALSE(arrived());
  // Tells the link, which now sends the member with the ACL that it already has.
  session->srcIntfNotify("Ethernet2");
  // The next line dereferences the result, so the test must stop here if it is null.
  ASSERT_TRUE(arrived());
  EXPECT_EQ(arrived()->srcAcl(), "web");
}

TEST(Guide, Collections) {
  const auto config = Mirroring::configFactory("config");
  config->sessionIs("span1")->truncateIs(true);
  config->sessionIs("span2");
  const auto status = TapAgg::pmapGroupStatusFactory("status");
  status->groupNameToIdIs("a", 0);
  status->groupNameToIdIs("b", 1);

  // Only span1 has been set to truncate, so the count is 1.
  const auto truncating = std::ranges::count_if(config->session(), &Mirroring::Session::truncate);
  for (const auto& [name, id] : status->groupNameToId()) {
    // Deletes the entry that the walk is at, and the walk must still go on to the next. Of a and
    // b, b is left.
    if (id == 0) status->groupNameToIdDel(name);
  }
  EXPECT_EQ(truncating, 1);
  EXPECT_EQ(status->groupNameToId().size(), 1U);

  // Goes round without the name "red" and then with it mapped to 0. The id is 0 both times, so
  // only the entry tells the cases apart.
  for (const bool mapped : {false, true}) {
    if (mapped) status->groupNameToIdIs("red", 0);
    const Kiv::U32 id = status->groupNameToId("red");         // 0, be "red" missing or mapped to 0.
    const auto* entry = status->groupNameToId().find("red");  // Null only if it is missing.
    EXPECT_EQ(id, 0U);
    EXPECT_EQ(bool(entry), mapped);
  }
}

// The order of a collection is its keys', so a walk visits what is added after its place only.
TEST(Guide, AWalkVisitsAMemberAddedMeanwhileIfItComesAfterThePlaceOfTheWalk) {
  const auto config = Mirroring::configFactory("config");
  for (int each = 0; each < 8; ++each) config->sessionIs(Kiv::format("span%d", each));
  std::vector<Kiv::Name> order;
  // Finds the order by walking, as the test does not assume that it follows the numbers in the
  // names.
  for (const auto& session : config->session()) order.push_back(session->name());
  // The last of eight in the order, so the walk has yet to reach it when the first visit deletes
  // it.
  const Kiv::Name deletedAhead = order.back();

  std::vector<Kiv::Name> visited;
  std::vector<std::pair<Kiv::Name, Kiv::Name>> added;  // Each with the member that the walk was at.
  for (const auto& session : config->session()) {
    visited.push_back(session->name());
    if (visited.size() == 1) config->sessionDel(deletedAhead);
    // An added member that is visited adds another in turn. The limit of 24 makes sure that the
    // walk ends.
    if (added.size() == 24) continue;
    const Kiv::Name name = Kiv::format("added%zu", added.size());
    config->sessionIs(name);
    added.emplace_back(name, session->name());
  }
  // Taken again after the walk, when the added members have their places. The members the walk was
  // at are all still there, since just the one ahead was deleted.
  order.clear();
  for (const auto& session : config->session()) order.push_back(session->name());
  const auto placeOf = [&](const Kiv::Name& name) { return std::ranges::find(order, name); };
  size_t visitedAdded = 0;
  for (const auto& [name, walkAt] : added) {
    // Exactly once: a member visited twice would count as not visited and fail the comparison if
    // it lies ahead.
    const bool wasVisited = std::ranges::count(visited, name) == 1;
    EXPECT_EQ(wasVisited, placeOf(name) > placeOf(walkAt)) << name;
    visitedAdded += wasVisited;
  }
  EXPECT_GT(visitedAdded, 0U);  // Some are, and some are not.
  EXPECT_LT(visitedAdded, added.size());
  EXPECT_EQ(std::ranges::count(visited, deletedAhead), 0);
}

TEST(Guide, Strings) {
  std::string text = "Ethernet";
  text += std::to_string(7);
  const Kiv::String8 name = text;
  const Kiv::String8 label = name + "/1";
  const Kiv::String8 line = Kiv::format("%s has %d sessions", label.c_str(), 2);
  const std::string_view bytes = line.view();
  EXPECT_EQ(bytes, "Ethernet7/1 has 2 sessions");
  // Reads one byte past the view. That is allowed only because the view covers a whole String8,
  // whose buffer ends with a zero byte.
  EXPECT_EQ(bytes.data()[bytes.size()], '\0');
}

TEST(Guide, Reflection) {
  const Kiv::KivType* type = Kiv::KivType::typeNode("Mirroring::Config");
  // An entity is made from the list of its constructor arguments, here its name. The false asks
  // for an object that may be written through.
  const auto config = type->genericIf(Kiv::wrapArguments(Kiv::Name("config")).get(), false);
  const KivAttr* sessions = type->attributeScope().attr("session");
  EXPECT_TRUE(sessions->is(KivAttr::keyed) && sessions->is(KivAttr::owning));
  EXPECT_THAT(sessions->argNames(), ElementsAre("name"));

  const Kiv::Name name = "span1";
  // Writing to a collection of members takes the new member's arguments, key included, as the
  // value and no index. The result stands for the new session.
  const auto session =
      config->attributeOp({sessions->id(), Op::write}, nullptr, Kiv::wrapArguments(name));
  const Kiv::AttributeId rate = session->attributeId("rxSampleRate");
  // The attribute is a U32, so the literal needs its U: nothing is converted, as the plain 100
  // below shows.
  session->attributeOp({rate, Op::write}, nullptr, Kiv::wrap(100U));
  const auto value =
      Kiv::unwrap<Kiv::U32>(session->attributeOp({rate, Op::read}, nullptr, nullptr));
  const Kiv::AttributeId addIntf = session->attributeId("addIntf");
  // A function is called by a read, with its arguments in the place of the index.
  session->attributeOp({addIntf, Op::read}, Kiv::wrapArguments("Ethernet48"), nullptr);

  std::vector<Kiv::String8> keys;
  for (auto it = session->attributeIteratorConst(session->attributeId("targetIntf")); it; ++it) {
    // The textual form of a key has quotes, hence 'Ethernet48' in the expectation.
    keys.push_back(it.key()->strRep());  // And it.obj() is the value or the member.
  }
  EXPECT_EQ(value, 100U);
  EXPECT_THAT(keys, ElementsAre("'Ethernet48'"));
  EXPECT_EQ(
      Kiv::unwrap<Kiv::U32>(config->attributeOp({sessions->id(), Op::count}, nullptr, nullptr)),
      1U);
  EXPECT_THROW(session->attributeOp({rate, Op::write}, nullptr, Kiv::wrap(100)),
               Kiv::TypeException);
  // The key is a Kiv::Name. A wrapped string literal is of another type and is refused, although
  // it spells the same name.
  EXPECT_THROW(config->attributeOp({sessions->id(), Op::read}, Kiv::wrap("span1"), nullptr),
               Kiv::TypeException);
}

TEST(Guide, Watching) {
  const auto config = Mirroring::configFactory("config");
  std::vector<Kiv::String8> heard;
  const auto client = [&](Kiv::AttributeId id, const Kiv::Ptr<const GenericIf>& key) {
    // Without a key the report concerns the attribute as a whole.
    heard.push_back(config->attributeString(id) + (key ? " " + key->strRep() : ""));
  };
  const auto view = Kiv::dynamicCast<Kiv::GenericIfEntity>(Kiv::wrap(config));
  // Without an activity each change is reported during the call that makes it, with its key.
  view->clientIs(client);
  config->sessionIs("span1");  // session 'span1'

  const auto activity = Kiv::makePtr<Kiv::ActivityConfig>();
  // With an activity, changes wait until it runs. The two sessions then come as a single report
  // without a key, since more than one key has changed.
  view->clientIs(client, activity);
  config->sessionIs("span2");
  config->sessionIs("span3");
  activity->run();  // session
  EXPECT_THAT(heard, ElementsAre("session 'span1'", "session"));
}

TEST(Guide, DirectoriesAndTextualForms) {
  // The entities made below stand in the directory tree, so their textual form can be a path that
  // leads back to them.
  const auto lab = Kiv::dynamicCast<Kiv::Dir>(Kiv::Dir::root().newEntity("Kiv::Dir", "lab"));
  lab->newEntity("Mirroring::Config", "config");
  const auto config = Kiv::dynamicCast<Mirroring::Config>(lab->entry("config")->entity);

  using Kiv::wrap;
  // Each label is the start of a row in the guide. The string has a quote, a newline and a control
  // character, which its textual form must carry through.
  const std::pair<const char*, Kiv::Ptr<GenericIf>> forms[] = {
      {"`bool`", wrap(true)},
      {"A number", wrap(-1)},
      {"A number", wrap(0.25)},
      {"A string", wrap("it's\n\x01")},
      {"An enumeration", wrap(Mirroring::directionRx)},
      {"An interface", wrap(Bexil::IntfId("Ethernet1"))},
      {"An interface", wrap(Bexil::IpAddr(0x0a000001))},
      {"A value with a range", wrap(Mirroring::TruncationSize(160))},
      {"Any other value", wrap(Mirroring::OperStatus(Mirroring::operStateActive, "up"))},
      {"An inner set", wrap(Mirroring::NextHopIntfSet())},
      {"An entity under", wrap(config->sessionIs("span1"))},
  };
  for (const auto& [label, value] : forms) {
    const Kiv::String8 text = value->strRep();
    EXPECT_TRUE(hasRow(label, text)) << text;
    // There and back: the text is read into a new value, which must print the same text again.
    EXPECT_EQ(value->type()->genericIf(text, false)->strRep(), text);
  }
  // A Config made outside the lab directory and a Direction made from a bare 7. Both have a text
  // that the guide quotes, but neither can be read back from it.
  for (const auto& value :
       {wrap(Mirroring::configFactory("config")), wrap(Mirroring::Direction(7))}) {
    EXPECT_THAT(guide(), HasSubstr("`" + value->strRep() + "`"));
    EXPECT_THROW(value->type()->genericIf(value->strRep(), false), Kiv::RangeException);
  }
  // The root directory outlives this test, so what was put there is taken out again.
  Kiv::Dir::root().entryDel("lab");
}

// A root named under another that its connection mounts ends its mount there; one that is only
// asked for is refused.
TEST(Guide, ARootNamedUnderAnotherMountOfItsConnectionEndsItsMount) {
  Support::LinkPair links;
  const auto config = Mirroring::configFactory("config");
  for (const char* name : {"span1", "span2", "span3"}) {
    // Each session is published as a root of its own, although all three belong to one config.
    links.owner->publish(name, config->sessionIs(name));
  }
  const auto& monitor = links.replica;
  const auto span1 = monitor->mount("span1");
  const auto span2 = monitor->mount("span2");
  links.drain();
  ASSERT_TRUE(span1->isComplete() && span2->isComplete());
  span2->root()->parentIs(span1->root());  // span2's mount ends.
  EXPECT_EQ(span2->state(), Kiv::NboAttrLog::Mount::ended);
  EXPECT_THAT(span2->reason().view(), HasSubstr("named under a parent in the tree of another"));
  // The mount that took the other's root in is not disturbed.
  EXPECT_TRUE(span1->isComplete());

  const auto replica = Kiv::makePtr<Mirroring::Session>("span3");
  // The host brings its own entity as the root. It is named under span1's root before the link is
  // drained, so the request is still unanswered when the tree changes.
  const auto span3 = monitor->mount("span3", replica);
  replica->parentIs(span1->root());
  links.drain();
  EXPECT_EQ(span3->state(), Kiv::NboAttrLog::Mount::refused);
  EXPECT_THAT(span3->reason().view(), HasSubstr("some of this tree is on the connection already"));
}

TEST(Guide, AMountThatCameBeforeThePublishIsAskedAgain) {
  Support::LinkPair links;
  const auto& agent = links.replica;
  auto mount = agent->mount("port/Ethernet2");
  // Takes the request to the owner before anything is published under that name, so that it is
  // refused.
  links.drain();
  links.owner->publish("port/Ethernet2",
                       Bridging::Input::switchIntfConfigFactory(Bexil::IntfId("Ethernet2")));
  links.drain();
  // Publishing later does not revive the earlier request.
  EXPECT_FALSE(mount->root());

  // A refused mount stays refused, so the name is asked for again with a new one. That is why
  // `mount` is not const.
  if (mount->state() == Kiv::NboAttrLog::Mount::refused) mount = agent->mount(mount->name());
  links.drain();
  EXPECT_TRUE(mount->isComplete());
  // The one error is the first refusal; asking again has added none.
  EXPECT_EQ(links.replicaErrors.size(), 1U);
}

TEST(AttributeLog, AnEmptyNameReplicatesAndARootOfAnotherTypeIsNull) {
  // Lines of the documented block stand below word for word, so a change to one of them has to be
  // made in the document as well.
  expectBlockHere("mount->root<");
  int fds[2] = {};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto owner = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fds[0]);
  const auto owned = Mirroring::configFactory("config");
  // The empty string is a key like others, and its member must arrive with its attributes.
  owned->sessionIs("")->truncateIs(true);
  owner->publish("mirroring/config", owned);
  const int fd = fds[1];

  const auto connection = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fd, "config");
  const auto mount = connection->mount("mirroring/config");
  // Both ends take turns on one thread. The limit of 100 lets a mount that does not complete fail
  // the assertion instead of hanging the test.
  for (int turn = 0; turn < 100 && !mount->isComplete(); ++turn) {
    connection->process();
    owner->process();
  }
  // Later, once mount->isComplete(); null if the root is not a Mirroring::Config:
  const auto config = mount->root<Mirroring::Config>();
  ASSERT_TRUE(mount->isComplete() && config && config->session(""));
  EXPECT_TRUE(config->session("")->truncate());
  // The same root asked for as another type gives null and does not raise.
  EXPECT_FALSE(mount->root<Mirroring::HwStatus>());
}

// The id of a root that its publisher numbers 1, on each side of the link.
TEST(AttributeLog, AnIdGivesItsNumberAndWhoChoseIt) {
  Support::LinkPair pair;
  const auto owned = Mirroring::configFactory("config");
  pair.owner->publish("root", owned);
  const auto mount = pair.replica->mount("root");
  pair.drain();
  ASSERT_TRUE(mount->isComplete());
  const Kiv::EntityId published = owned->entityId(pair.owner->out());
  const Kiv::EntityId replica = mount->root()->entityId(pair.replica->out());
  // 5 and 7 are 101 and 111 in binary: the sides differ in one bit, and with it in isPeers. The
  // number is the same, and mirrored turns one side's id into the other's.
  EXPECT_EQ(published.value(), 5U);
  EXPECT_EQ(replica.value(), 7U);
  EXPECT_EQ(replica.number(), 1U);
  EXPECT_FALSE(published.isPeers());
  EXPECT_TRUE(replica.isPeers());
  EXPECT_EQ(replica.mirrored(), published);
}

TEST(AttributeLog, AHandlerClosesItsLinkThroughAReference) {
  expectBlockHere("errorHandlerIs([&link]");
  int fds[2] = {};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto owner = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fds[0]);
  owner->errorHandlerIs([](const auto&) {});  // It hears the refusal too.
  const auto connection = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fds[1]);

  Kiv::NboAttrLog::Link& link = *connection;  // Not the Ptr, which would keep the link for good.
  connection->errorHandlerIs([&link](const auto& error) {
    // Runs within process(), so the link is closed while it is at work. The Ptr in the test keeps
    // the object alive meanwhile.
    if (error.kind == Kiv::NboAttrLog::Error::refusedMount) link.close();
  });
  // Nothing was published, so the answer is the refusal that the handler waits for.
  connection->mount("unpublished");
  for (int turn = 0; turn < 100 && connection->isOpen(); ++turn) {
    connection->process();
    owner->process();
  }
  EXPECT_FALSE(connection->isOpen());
  // Closing the link closes the descriptor that it was given, not just its own state.
  EXPECT_FALSE(isOpenDescriptor(fds[1]));
}

// The link holds its handler, so one that holds the link's Ptr keeps the link once the host lets
// go.
TEST(AttributeLog, AHandlerThatHoldsThePtrOfItsLinkKeepsIt) {
  for (const bool holdsThePtr : {false, true}) {
    int fds[2] = {};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto connection = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fds[0]);
    // A way to reach the link after `connection` is cleared. It may be followed only in the round
    // where the handler keeps the link alive.
    Kiv::NboAttrLog::Link* const link = connection.get();
    if (holdsThePtr) {
      // The copy of the Ptr in the handler and the handler in the link hold each other, so the
      // count does not reach zero by itself.
      connection->errorHandlerIs([connection](const auto&) { connection->close(); });
    } else {
      connection->errorHandlerIs([link](const auto&) { link->close(); });
    }
    connection = nullptr;
    // The descriptor tells whether the link still lives, since its destruction closes it.
    EXPECT_EQ(isOpenDescriptor(fds[0]), holdsThePtr);
    // The temporary Ptr holds the link while its handler is destroyed. At the end of the statement
    // it is the last one, and the link goes with it.
    if (holdsThePtr) Kiv::Ptr<Kiv::NboAttrLog::Link>(link)->errorHandlerIs(nullptr);  // Frees it.
    EXPECT_FALSE(isOpenDescriptor(fds[0]));
    // No connection was given this end, so the test closes it.
    close(fds[1]);
  }
}

// Passes if `action` throws an Exception whose text the guide quotes in that exception's row. One
// of an unrelated type is not caught here and fails the test.
template <class Exception>
void expectRow(const std::string& name, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no " << name;
  } catch (const Exception& exception) {
    EXPECT_TRUE(hasRow("`" + name + "Exception`", exception.text())) << exception.text();
  }
}

TEST(Guide, Exceptions) {
  using namespace Kiv;
  const auto config = Mirroring::configFactory("config");
  const auto session = wrap(config->sessionIs("span1"));
  const auto apply = [&](const char* name, Op::OpId code, Ptr<GenericIf> index = {},
                         Ptr<GenericIf> value = {}) {
    // Copies the parameters, which are gone by the time the action runs. The name is looked up
    // inside the action, so an exception for an unknown one is caught as well.
    return [=] { session->attributeOp({session->attributeId(name), code}, index, value); };
  };
  // A link without a connection, closed at once, for the two cases below that need one.
  const auto closed = makePtr<NboAttrLog::Link>();
  closed->close();

  expectRow<RangeException>("Range", [] { strepToValue<U32>("x"); });
  // One case for text that is no number and one for a number above 255, the largest U8.
  expectRow<RangeException>("Range", [] { strepToValue<U8>("300"); });
  expectRow<RangeException>("Range", [] { strepToValue<Mirroring::Direction>("'up'"); });
  expectRow<RangeException>("Range", [] { Mirroring::TruncationSize(63); });
  expectRow<RangeException>("Range", [&] { ValidPtr<Mirroring::Session>(config->session("x")); });
  expectRow<NameInUseException>("NameInUse", [&] { config->newSession("span1"); });
  expectRow<InternalException>("Internal", [&] { closed->mount("config"); });
  expectRow<TypeException>("Type", apply("rxSampleRate", Op::write, nullptr, wrap(100)));
  // An empty list lacks the parameter and no list at all lacks the carrier. Both raise the type
  // exception, but a surplus item has an exception of its own.
  expectRow<TypeException>("Type", apply("addIntf", Op::read, wrapArguments()));
  expectRow<TypeException>("Type", apply("addIntf", Op::read));
  expectRow<UnknownArgException>("UnknownArg", apply("addIntf", Op::read, wrapArguments("a", "b")));
  expectRow<UnknownAttrException>("UnknownAttr", apply("colour", Op::read));
  expectRow<UnknownAttrException>("UnknownAttr", [&] {
    session->attributeOp({999, Op::read}, nullptr, nullptr);
  });
  // `truncate` is a single value, so any index is one too many, whatever its type.
  expectRow<BadIndexAttrException>("BadIndexAttr", apply("truncate", Op::read, wrap(1)));
  expectRow<OpNotSupportedException>("OpNotSupported", apply("truncate", Op::erase));
  expectRow<OpNotSupportedException>("OpNotSupported",
                                     [] { Dir::root().newEntity("Mirroring::Session", "s"); });
  expectRow<ConstException>("Const", [&] {
    // The erase lacks its key too, but constness is checked first, so that is what is reported.
    wrap(config, true)->attributeOp({Mirroring::Config::Id::session, Op::erase}, nullptr, nullptr);
  });
  expectRow<EntityIdUnavailableException>("EntityIdUnavailable",
                                          [&] { config->entityId(closed->out()); });
}

}  // namespace
