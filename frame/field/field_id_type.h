// Base of a record type X with field id __FIELD_ID__: X derives from
// field_id_type<id, X>, which gives it every operation of field_template<X>
// and its id as a compile-time constant. No data of its own.
#pragma once

#include <cstdint>

#include "frame/field/field_template.h"

namespace vadro {

template <std::uint16_t __FIELD_ID__, typename field_class>
class field_id_type : public field_template<field_class> {
 public:
  // X's define_field gives the description this id, which ID() returns.
  enum : std::uint16_t { FIELD_ID = __FIELD_ID__ };
};

}  // namespace vadro
