// The operation codes, for each kind of attribute. Every check comes before the subject is touched.

#include <runtime/reflect/Reflection.h>

namespace Runtime {
namespace {

using Op = GenericIf::AttributeOp;

// A reference may be null; any other value must be there.
void unwrapValue(AnyValue& to, const ValueOps& ops, const GenericIf* wrapper, const char* name) {
  // `name` is what the exception reports: a parameter, a key or an attribute. With the entity ops
  // a null wrapper goes on to `unwrap`.
  if (!wrapper && !ops.entity) GenericIf::throwTypeException(name);
  ops.unwrap(to, wrapper);
}

// The index is the key. A missing one raises the type exception under the key's name, or kiv_index
// where the collection gives none.
void unwrapKey(AnyValue& to, const Attribute& collection, const GenericIf* index) {
  unwrapValue(to, *collection.key, index, collection.keyName ? collection.keyName : "kiv_index");
}

// One request, and the ways to carry it out.
class Operation {
 public:
  // Keeps references to the subject and the attribute, so it must not outlive the call of operate
  // that builds it.
  Operation(const Subject& subject, const Attribute& attribute, Op::OpId code,
            const GenericIf* index, const GenericIf* value)
      : subject_(subject), attribute_(attribute), code_(code), index_(index), value_(value) {}

  // The arguments of a function travel in the index, not in the value, which is ignored here. A
  // null index is no empty list: itemsOf raises the type exception for it.
  Ptr<GenericIf> onFunction() const {
    if (code_ != Op::read) refuseCode();
    return callWithList(attribute_.get, index_);
  }

  Ptr<GenericIf> onSingle() const {
    // Comes first, so an erase of a scalar with an index complains about the index, not about the
    // code.
    refuseIndex();
    if (code_ == Op::read) return read();
    // A child is written with the list of its constructor arguments, not with a wrapped child, and
    // what `set` gives back is the result.
    if (attribute_.kind == Kind::child && code_ == Op::write) {
      return callWithList(attribute_.set, value_);
    }
    if (attribute_.kind == Kind::child && code_ == Op::erase) {
      return callForResult(attribute_.erase, nullptr);
    }
    // Reads and the two child operations are done with, so a scalar's write is all that may pass.
    // A write to a constant ends here.
    if (attribute_.kind != Kind::scalar || code_ != Op::write) refuseCode();
    return store(nullptr);
  }

  Ptr<GenericIf> onCollection() const {
    const MapOps& entries = attribute_.collection->entries;
    const void* map = attribute_.storage(subject_.owner);
    switch (code_) {
      // Count and stamp concern the whole collection. They return before a key is unwrapped and
      // ignore an index.
      case Op::count:
        return Kiv::wrap(entries.size(map), subject_.isConst);
      case Op::stamp:
        return Kiv::wrap(entries.stamp(map), subject_.isConst);
      case Op::write:
        // With a keyName the key comes within the value, so an index is refused: a member takes an
        // argument list, any other entry its value alone. Without one, the write leaves the switch
        // and takes its key from the index.
        if (!attribute_.keyName) break;
        refuseIndex();
        return attribute_.ownsEntities() ? callWithList(attribute_.set, value_) : store(nullptr);
      case Op::read:
      case Op::contains:
      case Op::erase:
        break;
      default:
        refuseCode();
    }
    AnyValue key;
    unwrapKey(key, attribute_, index_);
    // Borrowed from `key`, which therefore has to stay in scope until the call below has returned.
    const void* argument = key.get();
    if (code_ == Op::write) return store(argument);
    if (code_ == Op::contains) {
      // Looks in the map directly, without `get`. An absent key gives false and counts no key
      // read.
      const PtrInterface* entry = entries.find(map, argument);
      if (entry) attribute_.countKeyRead(*entry);
      return Kiv::wrap(bool(entry), subject_.isConst);
    }
    return callForResult(code_ == Op::read ? attribute_.get : attribute_.erase, &argument);
  }

 private:
  // It does not return, so the default case of onCollection cannot run on into the code that
  // unwraps a key.
  [[noreturn]] void refuseCode() const {
    GenericIf::throwOpNotSupportedException(attribute_.name, code_);
  }
  void refuseIndex() const {
    if (index_) GenericIf::throwBadIndexAttrException(attribute_.name);
  }

  Ptr<GenericIf> read() const {
    // Without storage there is only `get` to ask. With it the value is wrapped from where it lies,
    // so the lookup has to be counted here, except for a constant or for a value, which has no
    // entity.
    if (!attribute_.storage) return callForResult(attribute_.get, nullptr);
    if (subject_.entity && attribute_.kind != Kind::constant) subject_.entity->countLookup();
    return attribute_.value->wrap(attribute_.storage(subject_.owner), subject_.isConst);
  }

  Ptr<GenericIf> store(const void* key) const {
    AnyValue value;
    // Unwrapped before `set` is called, so a value of the wrong type leaves the subject as it was.
    unwrapValue(value, *attribute_.value, value_, attribute_.name);
    const std::array<const void*, 2> arguments{key, value.get()};
    const Kiv::KeepAlive alive(subject_.holder);
    // With a key, `set` gets the list {key, value}. Without one the list starts at element 1, so
    // the value is its first argument.
    attribute_.set(subject_.owner, &arguments[key ? 0 : 1], nullptr);
    return nullptr;
  }

  // The whole list is unwrapped before the call, so a wrong, missing or surplus item means that
  // the function does not run.
  Ptr<GenericIf> callWithList(Call call, const GenericIf* carrier) const {
    Arguments arguments;
    unwrapArguments(arguments, attribute_.parameters, itemsOf(carrier), attribute_.name);
    return callForResult(call, arguments.get());
  }

  Ptr<GenericIf> callForResult(Call call, const void* const* arguments) const {
    // Declared before `result`, so the holder is let go only after the result has been wrapped and
    // destroyed, even if the call drops other references to it.
    const Kiv::KeepAlive alive(subject_.holder);
    AnyValue result;
    call(subject_.owner, arguments, &result);
    // A call that leaves `result` empty gives a null Ptr.
    return result ? attribute_.value->wrap(result.get(), subject_.isConst) : nullptr;
  }

  const Subject& subject_;
  const Attribute& attribute_;
  Op::OpId code_;
  const GenericIf* index_;
  const GenericIf* value_;
};

// A place in a collection. It holds the subject's holder because `map_` points into what that
// keeps alive, and the entry because the next one is found from it.
class EntryCursor : public GenericIf::Cursor {
 public:
  // `entry` must not be null: key, obj and advance use it unchecked. iteratorAt sees to that.
  EntryCursor(const Subject& subject, const Attribute& collection, PtrInterface* entry)
      : holder_(&subject.holder),
        collection_(&collection),
        map_(collection.storage(subject.owner)),
        entry_(entry),
        isConst_(subject.isConst) {}

  std::unique_ptr<Cursor> clone() const override { return std::make_unique<EntryCursor>(*this); }

  // Counts a key read at each call. The key is wrapped as const even where the subject is not.
  Ptr<const GenericIf> key() const override {
    collection_->countKeyRead(*entry_);
    return collection_->key->wrap(entries().key(*entry_), true);
  }

  Ptr<GenericIf> obj() const override {
    return collection_->ownsEntities()
               ? KivType::genericIf(entry_.get(), isConst_)
               : collection_->value->wrap(entries().value(*entry_), isConst_);
  }

  bool advance() override {
    // The old entry is let go only once its successor is known. At the end `entry_` is null, and
    // key and obj may no longer be called.
    entry_ = entries().next(map_, *entry_);
    return bool(entry_);
  }

 private:
  const MapOps& entries() const { return collection_->collection->entries; }

  Ptr<const PtrInterface> holder_;
  const Attribute* collection_;
  const void* map_;
  Ptr<PtrInterface> entry_;
  bool isConst_;
};

GenericIf::AttributeIteratorConst iteratorAt(const Subject& subject, const Attribute& collection,
                                             PtrInterface* entry) {
  if (!entry) return {};
  // Reaching a member counts as a key read at once, whereas a plain entry counts when its key is
  // asked for.
  if (collection.ownsEntities()) collection.countKeyRead(*entry);
  return GenericIf::AttributeIteratorConst(
      std::make_unique<EntryCursor>(subject, collection, entry));
}

}  // namespace

const GenericIf::List& itemsOf(const GenericIf* carrier) {
  // The cast of a null carrier gives null too, so a missing list and a wrapper of another type
  // raise the same exception.
  const auto* list = dynamic_cast<const GenericIf::List_*>(carrier);
  if (!list) GenericIf::throwTypeException("Kiv::GenericIf::List_");
  return list->items();
}

// Items match parameters by position. With one parameter, the list ("a", "b") unwraps "a" and then
// complains of a surplus under the callee's name; an empty list complains under the parameter's
// name.
void unwrapArguments(Arguments& to, std::span<const Parameter> parameters,
                     const GenericIf::List& items, const char* callee) {
  auto item = items.begin();
  for (const Parameter& parameter : parameters) {
    if (item == items.end()) GenericIf::throwTypeException(parameter.name);
    const GenericIf* wrapper = (item++)->get();
    to.add([&](AnyValue& value) { unwrapValue(value, *parameter.value, wrapper, parameter.name); });
  }
  if (item != items.end()) GenericIf::throwUnknownArgException(callee);
}

// The callers run refuseIfConst beforehand. Here isConst decides no more than how results are
// wrapped.
Ptr<GenericIf> operate(const Subject& subject, const Attribute& attribute, Op::OpId code,
                       const GenericIf* index, const GenericIf* value) {
  const Operation operation(subject, attribute, code, index, value);
  if (attribute.kind == Kind::function) return operation.onFunction();
  return attribute.isKeyed() ? operation.onCollection() : operation.onSingle();
}

GenericIf::AttributeIteratorConst iterate(const Subject& subject, const Attribute& collection) {
  return iteratorAt(subject, collection,
                    collection.collection->entries.first(collection.storage(subject.owner)));
}

GenericIf::AttributeIteratorConst iterateFrom(const Subject& subject, const Attribute& collection,
                                              const GenericIf* key) {
  AnyValue wanted;
  unwrapKey(wanted, collection, key);
  // If `find` gives null for the key, the iterator is empty; it does not move on to a neighbouring
  // key.
  return iteratorAt(subject, collection, collection.find(subject.owner, wanted.get()));
}

}  // namespace Runtime
