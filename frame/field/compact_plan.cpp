#include "frame/field/compact_plan.h"

#include "frame/crypt/cipher.h"

namespace vadro {

namespace {

// Marks the record bytes [at, at + n) as written; false when one already was
// or they leave the record.
bool claim(std::vector<char>& taken, std::int64_t at, std::int64_t n) {
  if (at < 0 || n < 0 || at + n > static_cast<std::int64_t>(taken.size())) return false;
  for (std::int64_t i = at; i < at + n; ++i) {
    if (taken[static_cast<std::size_t>(i)]) return false;
    taken[static_cast<std::size_t>(i)] = 1;
  }
  return true;
}

static_assert(compact_plan::max_varint == crypt::cipher::varint_max_bytes);

}  // namespace

std::unique_ptr<compact_plan> compact_plan::build(const record_plan::member* members, int count,
                                                  int struct_size) {
  if (struct_size < 0 || count < 0) return nullptr;
  std::vector<char> taken(static_cast<std::size_t>(struct_size), 0);
  std::unique_ptr<compact_plan> plan(new compact_plan());
  plan->struct_size_ = struct_size;
  for (int k = 0; k < count; ++k) {
    const record_plan::member& m = members[k];
    op o{OP_VZINT, m.offset_struct, m.size, m.len_offset};
    if (m.type == FT_VZINT) {
      if (!claim(taken, m.offset_struct, 8)) return nullptr;
      if (plan->ops_.empty() || plan->ops_.back().kind != OP_VZINT) {
        plan->ops_.push_back(op{OP_VZINT, static_cast<std::int32_t>(plan->vz_dst_.size()), 0, 0});
      }
      plan->ops_.back().size++;
      plan->vz_dst_.push_back(m.offset_struct);
      continue;
    } else if (m.type == FT_VSTRING) {
      return nullptr;
    } else if (is_string_member_type(m.type)) {
      // Characters, the terminator the reference leaves zero, the length word.
      if (m.size < 0 || !claim(taken, m.offset_struct, std::int64_t{m.size} + 1) ||
          !claim(taken, std::int64_t{m.offset_struct} + m.len_offset, 4)) {
        return nullptr;
      }
      o.kind = OP_STRING;
    } else {
      const int w = member_memory_width(m.type);
      if (m.size != w || !claim(taken, m.offset_struct, w)) return nullptr;
      switch (w) {
        case 1: o.kind = OP_N1; break;
        case 2: o.kind = OP_N2; break;
        case 4: o.kind = OP_N4; break;
        case 8: o.kind = OP_N8; break;
        default: return nullptr;
      }
    }
    plan->ops_.push_back(o);
  }
  plan->zero_first_ = false;
  for (char t : taken) {
    if (!t) plan->zero_first_ = true;
  }
  // Small: every member compressed or an 8-byte number, few, covering all.
  plan->small_ = !plan->zero_first_ && count >= 1 &&
                 static_cast<std::size_t>(count) <= max_unrolled;
  for (int k = 0; plan->small_ && k < count; ++k) {
    const record_plan::member& m = members[k];
    if (m.type == FT_VZINT) {
      plan->small_dst_[k] = m.offset_struct;
    } else if (!is_string_member_type(m.type) && member_memory_width(m.type) == 8) {
      plan->small_dst_[k] = m.offset_struct;
      plan->small_n8_ = static_cast<std::uint8_t>(plan->small_n8_ | 1u << k);
    } else {
      plan->small_ = false;
    }
  }
  plan->small_count_ = static_cast<std::uint8_t>(plan->small_ ? count : 0);
  return plan;
}

}  // namespace vadro
