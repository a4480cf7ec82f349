// The emitters. For area/Name.model they write:
//
//   area/Name.h, .cpp        the types and their reactors
//   area/NameReflection.h    the GenericIf_ classes, and the descriptors' classes
//   area/NameAttrLog.h       the KivNboAttrLogSa classes
//   area/NameTables.cpp      the tables, and the module's registration
//
// They print names and tables only: each function hands over to runtime/ in a statement or two.
#pragma once

#include <modelc/Model.h>
#include <modelc/Writer.h>

#include <map>

namespace Modelc {

/// The text of each file, by its path.
std::map<std::string, std::string> emit(const Module& module);

/// A header and its source, written side by side.
class ClassWriter {
 public:
  Writer header;
  Writer source;

  /// Functions are members of this class from now on; the empty name ends that.
  void classIs(const std::string& name) { qualifier_ = name.empty() ? "" : name + "::"; }
  /// Declares a function, and defines it. `specifier` is for the declaration alone.
  void function(const std::string& result, const std::string& signature,
                const std::vector<std::string>& body, const std::string& specifier = "");
  void constructor(const std::string& signature, const std::vector<std::string>& initializers,
                   const std::vector<std::string>& body, const std::string& specifier = "");

  /// What a value type and an entity type have alike: constants, the types of collections,
  /// declarations of hand-written operations, and data members.
  void constants(const Type& type);
  void collectionTypes(const Attribute& attribute);
  void handWritten(const Attribute& attribute);
  void dataMember(const Attribute& attribute);

 private:
  std::string qualifier_;
};

void emitEnumeration(ClassWriter& out, const Type& type);
void emitValue(ClassWriter& out, const Type& type);
void emitEntity(ClassWriter& out, const Type& type);
std::string emitReflection(const Module& module);
std::string emitAttrLog(const Module& module);
std::string emitTables(const Module& module);

/// The reactor that passes each callback of `type` to its nested class `owner`.
void emitForwarder(Writer& out, const Type& type, const std::string& owner, const std::string& name,
                   bool withWholeCollections);

/// The given includes, and one for each import, ending in `suffix`.
std::vector<std::string> withImports(const Module& module, const std::string& suffix,
                                     std::vector<std::string> includes);

}  // namespace Modelc
