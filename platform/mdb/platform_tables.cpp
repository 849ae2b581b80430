// The unit that carries the six tables into every library that links the
// platform whole: they register with the table factory while it loads, in
// the order below. Each table's own load-time registration runs as well and
// finds itself registered already, whichever comes first.
#include "platform/mdb/platform_tables.h"

namespace vadro::quillmar {
namespace {

struct tables_registrar {
  tables_registrar() {
    user_table::register_table();
    user_right_table::register_table();
    user_sub_product_table::register_table();
    depth_market_data_table::register_table();
    multi_address_table::register_table();
    ins_price_encode_info_table::register_table();
  }
};

const tables_registrar registrar;

}  // namespace
}  // namespace vadro::quillmar
