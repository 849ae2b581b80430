// The 20-byte header in front of every exchange multicast packet (the zmt
// protocol), with the transaction ids, field ids and field levels that the
// exchange's packets carry. On the wire every header number is unsigned and
// big-endian; in this structure the numbers are in host order. read() and
// write() convert; neither keeps a pointer to the bytes.
//
//   offset 0 version, 1 chain, 2 md_topicid, 4 transaction_id, 8 seqno,
//          12 field_count, 14 content_len, 16 request_id
#pragma once

#include <cstdint>
#include <cstring>

namespace vadro::quillmar {

// Transaction ids: the kind of a packet.
enum {
  ZMT_TID_IntlRtnDepthMarketData = 0x5902,      // declared only
  ZMT_TID_VintIntlRtnDepthMarketData = 0x5903,  // compressed depth market data
  ZMT_TID_MultiHeartBeat = 0x800C,              // proves the group is alive
};

// Field ids of the exchange's records (registered under tag 0x6001). The
// 0x243x ids are declared and never used: no record type has them.
enum {
  ZMT_FID_MarketDataBase = 0x2431,
  ZMT_FID_MarketDataStatic = 0x2432,
  ZMT_FID_MarketDataLastMatch = 0x2433,
  ZMT_FID_MarketDataBestPrice = 0x2434,
  ZMT_FID_MarketDataBid23 = 0x2435,
  ZMT_FID_MarketDataAsk23 = 0x2436,
  ZMT_FID_MarketDataBid45 = 0x2437,
  ZMT_FID_MarketDataAsk45 = 0x2438,
  ZMT_FID_MarketDataUpdateTime = 0x2439,
  ZMT_FID_MarketDataRealPriceBanding = 0x243A,
  ZMT_FID_VintMarketDataStatic = 0x4432,
  ZMT_FID_VintMarketDataLastMatch = 0x4433,
  ZMT_FID_VintMarketDataBestPrice = 0x4434,
  ZMT_FID_VintMarketDataBid23 = 0x4435,
  ZMT_FID_VintMarketDataAsk23 = 0x4436,
  ZMT_FID_VintMarketDataBid45 = 0x4437,
  ZMT_FID_VintMarketDataAsk45 = 0x4438,
  ZMT_FID_VintMarketDataUpdateTime = 0x4439,
  ZMT_FID_VintMarketDataRealPriceBanding = 0x443A,
  ZMT_FID_MultiHeartBeat = 0x400C,
};

// Field levels: what the server-sent decoding code is told about the entry
// it deciphers. Not the field id minus a base: bid 4-5 is 3, ask 2-3 is 4.
enum {
  LEVEL_MARKET_DATA_LAST_MATCH = 0,
  LEVEL_MARKET_DATA_BEST_PRICE = 1,
  LEVEL_MARKET_DATA_BID_23 = 2,
  LEVEL_MARKET_DATA_BID_45 = 3,
  LEVEL_MARKET_DATA_ASK_23 = 4,
  LEVEL_MARKET_DATA_ASK_45 = 5,
  LEVEL_MARKET_DATA_REAL_PRICE_BANDING = 6,
};

// The level of an enciphered field id; -1 for an id that is never
// enciphered (static, update time, heartbeat) or unknown.
constexpr int zmt_field_level(uint16_t fid) {
  switch (fid) {
    case ZMT_FID_VintMarketDataLastMatch:
      return LEVEL_MARKET_DATA_LAST_MATCH;
    case ZMT_FID_VintMarketDataBestPrice:
      return LEVEL_MARKET_DATA_BEST_PRICE;
    case ZMT_FID_VintMarketDataBid23:
      return LEVEL_MARKET_DATA_BID_23;
    case ZMT_FID_VintMarketDataAsk23:
      return LEVEL_MARKET_DATA_ASK_23;
    case ZMT_FID_VintMarketDataBid45:
      return LEVEL_MARKET_DATA_BID_45;
    case ZMT_FID_VintMarketDataAsk45:
      return LEVEL_MARKET_DATA_ASK_45;
    case ZMT_FID_VintMarketDataRealPriceBanding:
      return LEVEL_MARKET_DATA_REAL_PRICE_BANDING;
    default:
      return -1;
  }
}

struct zmt_head {
  static constexpr int LEN = 20;
  // What the encoder writes; the decoder reports the byte and never checks it.
  static constexpr uint8_t VERSION = 1;
  // request_id bit: the price-carrying fields of the body are enciphered.
  static constexpr uint32_t ENCRYPT_FLAG = 0x00010000;

  uint8_t version;
  uint8_t chain;  // never read
  uint16_t md_topicid;
  uint32_t transaction_id;
  uint32_t seqno;
  uint16_t field_count;  // announced by the sender, never checked
  uint16_t content_len;  // body bytes after the header
  uint32_t request_id;   // flag word

  // Byte offsets of the numbers that readers take in place.
  static constexpr int SEQNO_OFFSET = 8;
  static constexpr int CONTENT_LEN_OFFSET = 14;

  // A big-endian number at p, which may be unaligned.
  static uint16_t load16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap16(v);
  }
  static uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
  }

  // in must hold LEN bytes; it may be unaligned.
  static zmt_head read(const char* in);
  // out must hold LEN bytes; it may be unaligned.
  void write(char* out) const;
};

}  // namespace vadro::quillmar
