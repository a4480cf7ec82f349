// What a model module announces its types to while its library loads. It keeps the announcements.
#pragma once

#include <kiv/catalogue/KivType.h>

#include <vector>

namespace Kiv {

class IntrospectionReactor : public PtrInterface {
 public:
  struct Announcement {
    enum Kind { nameSpace, type, attribute, attributeExit, scopeExit };

    Kind kind;
    Name name;  ///< Empty for an exit.
  };

  /// The process's reactor, which is never freed.
  static Ptr<IntrospectionReactor> global();

  /// A module that is loaded while the reactor is off is never announced. Its types work, and are
  /// in the type tree, but the catalogue holds none of their attributes.
  bool isActive() const { return isActive_; }
  void isActiveIs(bool active) { isActive_ = active; }

  const std::vector<Announcement>& announcements() const { return announcements_; }

  void handleNameSpace(const char* name);
  void handleType(const KivType& type);
  void handleAttr(const KivAttr& attribute);
  void handleAttrContextExit();
  /// Closes the innermost type or namespace.
  void handleScopeExit();

  /// Defines an attribute that creates no entities in `owner`, and announces it.
  Ptr<KivAttr> defNoninstantiatingAttr(KivType& owner, const Name& name, KivType* type,
                                       KivType* keyType, const KivAttr::AttrFlags& flags,
                                       KivAttr::KivAttrIntrospectionFlags introspection,
                                       AttributeId id);

 private:
  bool isActive_ = true;
  std::vector<Announcement> announcements_;
};

}  // namespace Kiv
