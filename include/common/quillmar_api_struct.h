// Types shared by the public headers of both quillmar client libraries: the
// log levels an application passes to init_xlog, and the read-only message
// interfaces that callbacks hand to the application.
//
// A message object belongs to the library and is valid only during the
// callback that receives it; the texts it returns point into the record it
// wraps, so copy what must outlive the callback. The order of the virtual
// operations is the libraries' binary interface: never reorder them.
//
// Self-contained: needs no other header.
#pragma once

namespace vadro {
namespace quillmar {

// Bits of the process log; a level enables itself and every more severe one.
enum API_LOG_LEVEL {
  LOG_LEVEL_FATAL = 1,
  LOG_LEVEL_ERROR = 2,
  LOG_LEVEL_WARNING = 4,
  LOG_LEVEL_INFO = 8,
  LOG_LEVEL_DEBUG = 16,
  LOG_LEVEL_TRACE = 32,
  LOG_LEVEL_ALL = 255,
};

// The result of a request, or an error reported by the front.
class rsp_info_msg {
 public:
  virtual ~rsp_info_msg() {}
  // 0 for success.
  virtual int get_error_id() const = 0;
  // The library's fixed text for the id.
  virtual const char* get_error_msg() const = 0;
  // Writes the record to the log at DEBUG.
  virtual void dump() const = 0;
};

// A successful login.
class rsp_login_msg {
 public:
  virtual ~rsp_login_msg() {}
  virtual const char* get_user_name() const = 0;
  // 8 characters.
  virtual const char* get_trading_day() const = 0;
  // 8 characters.
  virtual const char* get_login_time() const = 0;
  // Copies each product the user may receive into the next 11-byte slot of
  // products and stores their number in *count. The TCP library gives them
  // in ascending order; the multicast library in the order the front sent
  // them, a product sent twice listed twice. The array must have a slot for
  // every product: call first with a null products to learn the count
  // alone. Every slot written is terminated: a product of more than 10
  // characters is cut to 10. A null count: nothing.
  virtual void get_valid_products(char (*products)[11], int* count) const = 0;
  // Writes the login record and the products to the log at DEBUG.
  virtual void dump() const = 0;
};

// The front's answer to a subscription.
class rsp_sub_md_msg {
 public:
  virtual ~rsp_sub_md_msg() {}
  // As rsp_login_msg::get_valid_products, for the products of the answer
  // (separated by commas or blanks), in the answer's order.
  virtual void get_sub_products(char (*products)[11], int* count) const = 0;
  // Writes the product list to the log at DEBUG.
  virtual void dump() const = 0;
};

// One instrument's depth market data. Prices, ratios, money and open
// interest are doubles in which the largest double (DBL_MAX) means no value.
// The levels run bid before ask, level by level.
class depth_md_msg {
 public:
  virtual ~depth_md_msg() {}
  virtual const char* get_trading_day() const = 0;
  virtual const char* get_instrument_id() const = 0;
  virtual const char* get_settlement_group_id() const = 0;
  virtual int get_settlement_id() const = 0;
  virtual double get_last_price() const = 0;
  virtual double get_pre_settlement_price() const = 0;
  virtual double get_pre_close_price() const = 0;
  virtual double get_pre_open_interest() const = 0;
  virtual double get_open_price() const = 0;
  virtual double get_high_price() const = 0;
  virtual double get_low_price() const = 0;
  virtual int get_volume() const = 0;
  virtual double get_turn_over() const = 0;
  virtual double get_open_interest() const = 0;
  virtual double get_close_price() const = 0;
  virtual double get_settlement_price() const = 0;
  virtual double get_upper_limit_price() const = 0;
  virtual double get_lower_limit_price() const = 0;
  virtual double get_pre_delta() const = 0;
  virtual double get_curr_delta() const = 0;
  virtual const char* get_update_time() const = 0;
  virtual int get_update_msec() const = 0;
  virtual double get_bid1_price() const = 0;
  virtual int get_bid1_volume() const = 0;
  virtual double get_ask1_price() const = 0;
  virtual int get_ask1_volume() const = 0;
  virtual double get_bid2_price() const = 0;
  virtual int get_bid2_volume() const = 0;
  virtual double get_ask2_price() const = 0;
  virtual int get_ask2_volume() const = 0;
  virtual double get_bid3_price() const = 0;
  virtual int get_bid3_volume() const = 0;
  virtual double get_ask3_price() const = 0;
  virtual int get_ask3_volume() const = 0;
  virtual double get_bid4_price() const = 0;
  virtual int get_bid4_volume() const = 0;
  virtual double get_ask4_price() const = 0;
  virtual int get_ask4_volume() const = 0;
  virtual double get_bid5_price() const = 0;
  virtual int get_bid5_volume() const = 0;
  virtual double get_ask5_price() const = 0;
  virtual int get_ask5_volume() const = 0;
  virtual double get_banding_upper_price() const = 0;
  virtual double get_banding_lower_price() const = 0;
  // Writes the record to the log at DEBUG.
  virtual void dump() const = 0;
};

}  // namespace quillmar
}  // namespace vadro
