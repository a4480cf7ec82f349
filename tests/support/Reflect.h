// Shorthands for working through reflection, and a client that writes down what it hears.
#pragma once

#include <kiv/reflect/GenericIfEntity.h>
#include <support/Catalogue.h>

#include <string>
#include <utility>
#include <vector>

namespace Support {

/// Carries out an operation on the attribute of that name.
inline Ptr<GenericIf> operate(const Ptr<GenericIf>& object, const Kiv::String8& attribute,
                              Op::OpId code, const Ptr<const GenericIf>& index = nullptr,
                              const Ptr<GenericIf>& value = nullptr) {
  return object->attributeOp({object->attributeId(attribute), code}, index, value);
}

template <class T>
Ptr<Kiv::GenericIfEntity> viewOf(const T& entity, bool isConst = false) {
  return Kiv::dynamicCast<Kiv::GenericIfEntity>(KivType::genericIf(entity.get(), isConst));
}

/// The kind and the text of what `action` raises, such as "Type: name".
template <class Action>
std::string refusalOf(Action action) {
  const auto text = [](const char* kind, const Kiv::Exception& error) {
    return kind + (": " + std::string(error.text()));
  };
  try {
    action();
  } catch (const Kiv::TypeException& error) {
    return text("Type", error);
  } catch (const Kiv::UnknownArgException& error) {
    return text("UnknownArg", error);
  } catch (const Kiv::UnknownAttrException& error) {
    return text("UnknownAttr", error);
  } catch (const Kiv::BadIndexAttrException& error) {
    return text("BadIndex", error);
  } catch (const Kiv::ConstException& error) {
    return text("Const", error);
  } catch (const Kiv::OpNotSupportedException& error) {
    return text("NotSupported", error) + " (" + std::to_string(error.code()) + ")";
  } catch (const Kiv::RangeException& error) {
    return text("Range", error);
  } catch (const Kiv::NameInUseException& error) {
    return text("NameInUse", error);
  }
  return "not refused";
}

/// Each as the attribute's name, or as name[key].
using Reports = std::vector<std::string>;

inline std::string report(const Kiv::String8& attribute, const Ptr<const GenericIf>& key) {
  return std::string(key ? attribute + "[" + key->strRep() + "]" : attribute);
}

/// Makes itself the client of a reflection object.
class Listener {
 public:
  explicit Listener(Ptr<Kiv::GenericIfEntity> watched,
                    Ptr<Kiv::ActivityConfig> deferredTo = nullptr)
      : view(std::move(watched)) {
    view->clientIs(
        [this](Kiv::AttributeId id, const Ptr<const GenericIf>& key) {
          heard_.push_back(report(view->type()->attributeString(id), key));
        },
        std::move(deferredTo));
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { view->clientIs(nullptr); }

  /// What has come since the last call.
  Reports heard() { return std::exchange(heard_, {}); }

  const Ptr<Kiv::GenericIfEntity> view;

 private:
  Reports heard_;
};

}  // namespace Support
