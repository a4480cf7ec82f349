// The thin typed layer of the descriptors: the only place that makes a type's own classes.
#pragma once

#include <kiv/reflect/ValueGenericIf.h>
#include <runtime/Descriptor.h>
#include <runtime/StateAdapter.h>

namespace Runtime {

template <class T, class Wrapper>
using ValueType = Kiv::ValueType<T, Wrapper, Descriptor>;

template <class T>
class EntityType : public EntityDescriptor {
 public:
  using EntityDescriptor::EntityDescriptor;

  Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const final {
    return new typename T::GenericIf_(dynamic_cast<T*>(object), isConst);
  }

  Ptr<Kiv::StreamAdapter> newStreamAdapter(Kiv::Kiv_BitSet flags, Entity& entity,
                                           const Ptr<Out>& out,
                                           Kiv::NboAttrLog::Mount* mount) const final {
    return T::KivNboAttrLogSa::KivNboAttrLogSaIs(flags, static_cast<T*>(&entity), out, mount);
  }
};

}  // namespace Runtime
