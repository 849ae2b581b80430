#include "frame/field/record_plan.h"

#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

namespace vadro {

namespace {

constexpr int LANE = 16;

// Marks the record bytes [at, at + n) as taken; false when one already was
// or they leave the record.
bool claim(std::vector<char>& taken, std::int64_t at, std::int64_t n) {
  if (at < 0 || n < 0 || at + n > static_cast<std::int64_t>(taken.size())) return false;
  for (std::int64_t i = at; i < at + n; ++i) {
    if (taken[static_cast<std::size_t>(i)]) return false;
    taken[static_cast<std::size_t>(i)] = 1;
  }
  return true;
}

}  // namespace

std::unique_ptr<record_plan> record_plan::build(const member* members, int count, int struct_size,
                                                int stream_size) {
  if (struct_size < 0 || stream_size < 0 || count < 0) return nullptr;
  std::vector<char> taken(static_cast<std::size_t>(struct_size), 0);
  std::vector<int> dec_swap(static_cast<std::size_t>(struct_size), -1);
  std::vector<int> dec_plain(dec_swap);
  std::vector<int> enc_swap(static_cast<std::size_t>(stream_size), -1);
  std::vector<int> enc_plain(enc_swap);
  std::unique_ptr<record_plan> plan(new record_plan());
  plan->struct_size_ = struct_size;
  plan->stream_size_ = stream_size;

  int wire = 0;
  for (int k = 0; k < count; ++k) {
    const member& m = members[k];
    if (m.type == FT_VZINT || m.type == FT_VSTRING || m.offset_stream != wire) return nullptr;
    const int d = m.offset_struct;
    const int o = m.offset_stream;
    if (is_string_member_type(m.type)) {
      const int n = m.size;
      // Characters and terminator, then the length word, all apart.
      if (!claim(taken, d, std::int64_t{n} + 1) || !claim(taken, std::int64_t{d} + m.len_offset, 4)) {
        return nullptr;
      }
      for (int i = 0; i < n; ++i) {
        dec_swap[static_cast<std::size_t>(d + i)] = o + i;
        dec_plain[static_cast<std::size_t>(d + i)] = o + i;
        enc_swap[static_cast<std::size_t>(o + i)] = d + i;
        enc_plain[static_cast<std::size_t>(o + i)] = d + i;
      }
      string_length len{d + static_cast<std::int32_t>(m.len_offset), n,
                        static_cast<std::int32_t>(plan->chunks_.size()), 0};
      for (int j = 0; j < n; j += LANE) {
        const int at = o + j;
        // The last chunks of a wire image shorter than 16 bytes or ending
        // the image load the image's last 16 bytes (a short image is padded
        // to 16 by the caller).
        const int load = std::min(at, std::max(stream_size, LANE) - LANE);
        len.count++;
        plan->chunks_.push_back(scan_chunk{load, j, static_cast<std::uint8_t>(at - load),
                                           static_cast<std::uint8_t>(std::min(LANE, n - j))});
      }
      plan->lengths_.push_back(len);
      wire += n;
    } else {
      const int w = member_memory_width(m.type);
      if (w == 0 || m.size != w || !claim(taken, d, w)) return nullptr;
      for (int i = 0; i < w; ++i) {
        dec_swap[static_cast<std::size_t>(d + i)] = o + (w - 1 - i);
        dec_plain[static_cast<std::size_t>(d + i)] = o + i;
        enc_swap[static_cast<std::size_t>(o + (w - 1 - i))] = d + i;
        enc_plain[static_cast<std::size_t>(o + i)] = d + i;
      }
      wire += w;
    }
  }
  if (wire != stream_size) return nullptr;

  plan->decode_swap_ = compile(dec_swap, stream_size);
  plan->decode_plain_ = compile(dec_plain, stream_size);
  plan->encode_swap_ = compile(enc_swap, struct_size);
  plan->encode_plain_ = compile(enc_plain, struct_size);
  return plan;
}

record_plan::program record_plan::compile(const std::vector<int>& map, int in_size) {
  program p;
  const int out_size = static_cast<int>(map.size());
  // Inputs and outputs shorter than 16 bytes go through 16-byte copies.
  const int in_room = std::max(in_size, LANE);
  for (int dst = 0; dst < out_size; dst += LANE) {
    // The last block ends with the output: it may cover bytes of the one
    // before, which it writes again with the same values.
    const int at = std::min(dst, std::max(out_size, LANE) - LANE);
    int from[LANE];
    for (int i = 0; i < LANE; ++i) from[i] = at + i < out_size ? map[static_cast<std::size_t>(at + i)] : -1;

    // Windows of 16 input bytes, taken greedily from the lowest source up.
    std::vector<shuffle> windows;
    bool done[LANE] = {};
    for (;;) {
      int low = -1;
      for (int i = 0; i < LANE; ++i) {
        if (from[i] >= 0 && !done[i] && (low < 0 || from[i] < low)) low = from[i];
      }
      if (low < 0 && !windows.empty()) break;
      const int load = low < 0 ? 0 : std::min(low, in_room - LANE);
      alignas(16) signed char mask[LANE];
      for (int i = 0; i < LANE; ++i) {
        if (from[i] >= load && from[i] < load + LANE && !done[i]) {
          mask[i] = static_cast<signed char>(from[i] - load);
          done[i] = true;
        } else {
          mask[i] = static_cast<signed char>(0x80);  // zero
        }
      }
      shuffle s;
      s.mask = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
      s.src = load;
      s.dst = at;
      windows.push_back(s);
      if (low < 0) break;
    }
    if (windows.size() == 1) {
      p.singles.push_back(windows[0]);
    } else if (windows.size() == 2) {
      p.pairs.push_back(windows[0]);
      p.pairs.push_back(windows[1]);
    } else {
      p.gathers.push_back(gather{at, static_cast<std::int32_t>(p.windows.size()),
                                 static_cast<std::int32_t>(windows.size())});
      p.windows.insert(p.windows.end(), windows.begin(), windows.end());
    }
  }
  return p;
}

void record_plan::run(const program& p, const char* __restrict in, char* __restrict out) {
  const shuffle* s = p.singles.data();
  const shuffle* const end = s + p.singles.size();
  // Two blocks a step: both loads go out before either store.
  for (; end - s >= 2; s += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + s[0].src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + s[1].src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s[0].dst), _mm_shuffle_epi8(a, s[0].mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s[1].dst), _mm_shuffle_epi8(b, s[1].mask));
  }
  if (s != end) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + s->src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s->dst), _mm_shuffle_epi8(a, s->mask));
  }
  const shuffle* w = p.pairs.data();
  for (const shuffle* const stop = w + p.pairs.size(); w != stop; w += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + w[0].src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + w[1].src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w[0].dst),
                     _mm_or_si128(_mm_shuffle_epi8(a, w[0].mask), _mm_shuffle_epi8(b, w[1].mask)));
  }
  for (const gather& g : p.gathers) {
    __m128i v = _mm_setzero_si128();
    const shuffle* w = p.windows.data() + g.first;
    for (std::int32_t i = 0; i < g.count; ++i) {
      const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + w[i].src));
      v = _mm_or_si128(v, _mm_shuffle_epi8(part, w[i].mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g.dst), v);
  }
}

void record_plan::decode(const char* in, char* out, bool swap) const {
  alignas(16) char short_in[LANE];
  alignas(16) char short_out[LANE];
  const char* src = in;
  if (stream_size_ < LANE) {
    std::memset(short_in, 0, sizeof short_in);
    if (stream_size_ > 0) std::memcpy(short_in, in, static_cast<std::size_t>(stream_size_));
    src = short_in;
  }
  char* dst = struct_size_ < LANE ? short_out : out;
  run(swap ? decode_swap_ : decode_plain_, src, dst);
  if (dst == short_out && struct_size_ > 0) {
    std::memcpy(out, short_out, static_cast<std::size_t>(struct_size_));
  }

  // Lengths from the wire bytes, not from the record just written.
  const __m128i zero = _mm_setzero_si128();
  for (const string_length& s : lengths_) {
    std::uint32_t len = static_cast<std::uint32_t>(s.size);
    const scan_chunk* c = chunks_.data() + s.first;
    for (std::int32_t i = 0; i < s.count; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c[i].load));
      std::uint32_t nul = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      nul = (nul >> c[i].skip) & ((1u << c[i].count) - 1);
      if (nul != 0) {
        len = static_cast<std::uint32_t>(c[i].base) + static_cast<std::uint32_t>(__builtin_ctz(nul));
        break;
      }
    }
    std::memcpy(out + s.len_at, &len, sizeof len);
  }
}

void record_plan::encode(const char* in, char* out, bool swap) const {
  alignas(16) char short_in[LANE];
  alignas(16) char short_out[LANE];
  const char* src = in;
  if (struct_size_ < LANE) {
    std::memset(short_in, 0, sizeof short_in);
    if (struct_size_ > 0) std::memcpy(short_in, in, static_cast<std::size_t>(struct_size_));
    src = short_in;
  }
  char* dst = stream_size_ < LANE ? short_out : out;
  run(swap ? encode_swap_ : encode_plain_, src, dst);
  if (dst == short_out && stream_size_ > 0) {
    std::memcpy(out, short_out, static_cast<std::size_t>(stream_size_));
  }
}

}  // namespace vadro
