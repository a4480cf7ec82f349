#include <kiv/reflect/GenericIf.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ADDRESS_SANITIZER
#endif
#endif

namespace Kiv {
namespace {

/// The wrappers that a thread has dropped and keeps for its next ones: up to `depth` of each size,
/// in steps of `step` bytes up to `largest`. Plain data, so that it needs no guard to be read, and
/// still answers once the thread's destructors have run.
struct Spares {
  static constexpr std::size_t step = 16;
  static constexpr std::size_t largest = 128;
  static constexpr std::size_t depth = 8;
  enum State : U8 { unclaimed, kept, released };

  static std::size_t sizeClass(std::size_t size) { return (size - 1) / step; }

  void* blocks[largest / step][depth];
  U8 counts[largest / step];
  State state;
};

#ifdef KIV_ADDRESS_SANITIZER
// A block handed out again would hide a use of the wrapper that was dropped in it.
constexpr bool keepsSpares = false;
#else
constexpr bool keepsSpares = true;
#endif

thread_local Spares spares;

/// Hands a thread's spares back when the thread ends. After that, what it drops is freed at once.
struct SparesRelease {
  SparesRelease() { spares.state = Spares::kept; }
  SparesRelease(const SparesRelease&) = delete;
  SparesRelease& operator=(const SparesRelease&) = delete;
  ~SparesRelease() {
    spares.state = Spares::released;
    for (std::size_t kind = 0; kind < std::size(spares.blocks); ++kind) {
      while (spares.counts[kind] > 0) ::operator delete(spares.blocks[kind][--spares.counts[kind]]);
    }
  }
};

// Claimed with a thread's first wrapper, not its first drop: a wrapper made earlier may be dropped
// only as the thread ends, after its thread_local destructors have run, when a release would no
// longer be called. Only a thread whose first wrapper is made that late keeps what it drops then.
[[gnu::noinline]] void claimSpares() { static thread_local const SparesRelease release; }

}  // namespace

// NOLINTNEXTLINE(misc-new-delete-overloads): its delete is the sized one below.
void* GenericIf::operator new(std::size_t size) {
  if (keepsSpares && size <= Spares::largest) {
    Spares& own = spares;
    const std::size_t kind = Spares::sizeClass(size);
    if (own.counts[kind] > 0) return own.blocks[kind][--own.counts[kind]];
    if (own.state == Spares::unclaimed) claimSpares();
    size = (kind + 1) * Spares::step;
  }
  return ::operator new(size);
}

void GenericIf::operator delete(void* wrapper, std::size_t size) noexcept {
  if (keepsSpares && size <= Spares::largest) {
    Spares& own = spares;
    const std::size_t kind = Spares::sizeClass(size);
    if (own.state == Spares::kept && own.counts[kind] < Spares::depth) {
      own.blocks[kind][own.counts[kind]++] = wrapper;
      return;
    }
  }
  ::operator delete(wrapper);
}

AttributeId GenericIf::attributeId(const String8& name) const {
  const KivType* own = type();
  own->countLookup();
  const KivAttr* attribute = own->attributeScope().attr(name);
  // An entity type that was never announced still has the attributes of every entity.
  if (!attribute && own->derivesFrom(Entity::_fwkType())) {
    attribute = Entity::_fwkType()->attributeScope().attr(name);
  }
  if (!attribute) throwUnknownAttrException(name);
  attribute->countLookup();
  return attribute->id();
}

Ptr<GenericIf> GenericIf::attributeOp(const AttributeOp&, const Ptr<const GenericIf>&,
                                      const Ptr<GenericIf>&) {
  throwUnknownAttrException(type()->name());
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  const String8 name = type()->attributeString(id);
  if (name.empty()) throwUnknownAttrException(type()->name());
  throwOpNotSupportedException(name, AttributeOp::read);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId id, const Ptr<const GenericIf>&) const {
  return GenericIf::attributeIteratorConst(id);
}

bool GenericIf::attributeIterator_nonNull(const AttributeIteratorConst& it) { return bool(it); }

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(const AttributeIteratorConst& it) {
  return it.obj();
}

Ptr<const GenericIf> GenericIf::attributeIterator_iterKey(const AttributeIteratorConst& it) {
  return it.key();
}

GenericIf::Cursor* GenericIf::attributeIterator_iterInc(const AttributeIteratorConst& it) {
  if (it && !it.cursor_->advance()) it.cursor_.reset();
  return nullptr;
}

GenericIf::AttributeIteratorConst GenericIf::attributeIterator_iterClone(
    const AttributeIteratorConst& it) {
  return it;
}

GenericIf::Cursor* GenericIf::attributeIterator_iterDel(const AttributeIteratorConst& it) {
  it.cursor_.reset();
  return nullptr;
}

void GenericIf::throwTypeException(const String8& name) { throw TypeException(name); }
void GenericIf::throwUnknownArgException(const String8& name) { throw UnknownArgException(name); }
void GenericIf::throwUnknownAttrException(const String8& name) { throw UnknownAttrException(name); }
void GenericIf::throwConstException(const String8& text) { throw ConstException(text); }

void GenericIf::throwBadIndexAttrException(const String8& name) {
  throw BadIndexAttrException(name);
}

void GenericIf::throwOpNotSupportedException(const String8& name, AttributeOp::OpId code) {
  throw OpNotSupportedException(name, code);
}

String8 GenericIf::List_::strRep() const {
  std::string text;
  for (const auto& item : items_) {
    if (!text.empty()) text += ", ";
    text += item ? item->strRep() : String8("None");
  }
  return "[" + text + "]";
}

void* GenericIf::List_::addressAs(const KivType* type) const {
  if (type != List::_fwkType()) throwTypeException("List");
  return const_cast<List*>(&items_);
}

}  // namespace Kiv
