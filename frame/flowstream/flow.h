// A flow: an append-only stream of byte packages numbered from 0, stored at
// the end or under an index the writer gives, with a 16-bit communication
// phase whose change empties the stream. Callers hold a flow*, never the
// concrete kind, and get every flow from flow_factory; the caller owns it
// and deletes it through flow*.
//
// The flow owns its notifiers: the destructor deletes every non-null entry
// of notifiers_. The order of the virtual operations (destructor first) is
// part of the contract with the kinds that implement it: keep it.
#pragma once

#include <cstdint>
#include <vector>

namespace vadro::net {
class decoder;
}

namespace vadro::flowstream {

class flow {
 public:
  // How deep get(index, decoder*) may nest on one thread (see there).
  static constexpr uint32_t MAX_DECODE_DEPTH = 16;

  // Called by notify(), on the thread that stored the package.
  class notifier_functor {
   public:
    virtual void operator()() = 0;
    virtual ~notifier_functor() = default;
  };

  flow() = default;
  flow(const flow&) = delete;
  flow& operator=(const flow&) = delete;
  virtual ~flow();

  // What the number returned means depends on the kind.
  virtual uint32_t append(const void* buf, int len) = 0;
  // 0 or more when stored, -1 when the kind refuses the package.
  virtual int insert(uint32_t index, const void* buf, int len) = 0;
  virtual uint32_t count() const = 0;
  virtual uint32_t size() const = 0;
  virtual uint16_t comm_phase_no() const = 0;
  // A phase other than the current one empties the flow.
  virtual void comm_phase_no(uint16_t no) = 0;
  // Copies the package; its length, or 0 when missing or longer than max_len.
  virtual uint32_t get(uint32_t index, void* buf, uint32_t max_len) = 0;
  // Points *buf at the flow's own copy; its length, or 0.
  virtual uint32_t get(uint32_t index, void** buf) = 0;
  // Hands the package to d->decode (its result is not looked at); the
  // length, or 0 without calling d.
  //
  // d runs on a copy of the package in the calling thread's scratch buffer,
  // with no lock of the flow (nor of the flows beneath it) held, so it may
  // use this flow as any code on its thread may: read it again (another
  // package, one only the file holds, the same one, through a decoder
  // nested in d), and on a thread that may write it, write it. No writer
  // waits for d; d's own reads and writes wait as anyone's do. The bytes
  // stay as they were while d runs, whatever it reads or writes, and after
  // get returns until the thread's next decode at the same nesting depth.
  // Decoders nest at most MAX_DECODE_DEPTH deep on one thread: a get deeper
  // than that, or one for whose copy no memory can be had, returns 0
  // without calling d, with an ERROR line. The copy is one memcpy of the
  // package; a thread's buffer at each depth keeps the room of the largest
  // package it held until the thread ends, so warm reads allocate nothing.
  virtual uint32_t get(uint32_t index, net::decoder* d) = 0;
  virtual bool get_lost_index(uint32_t& begin, uint32_t& end) = 0;
  virtual uint32_t append(uint32_t index) = 0;
  virtual void attach_flow(flow* f) = 0;
  virtual flow* detach_flow() = 0;
  virtual uint32_t get_index(uint32_t idx) = 0;

  // Calls every non-null notifier in vector order.
  void notify();

 protected:
  std::vector<notifier_functor*> notifiers_;
};

}  // namespace vadro::flowstream
