// Whether market data comes from multicast or over TCP, decided at each of
// the channel set's checks and on the sequencing flow's doubt: TCP delivery
// begins when no channel carries the stream (silence) or when the flow
// cannot go on by the multicast copies alone (doubt); it ends after
// RECOVER_CHECKS consecutive checks at which a channel carries the stream
// and the flow has no doubt, any other check starting the count over.
//
// Plain state, no clock and no callback: the channel set acts on what each
// call returns, and the stream models drive it in simulated time.
#pragma once

namespace vadro::quillmar {

class delivery_mode {
 public:
  static constexpr int RECOVER_CHECKS = 5;

  enum class step { none, to_tcp, to_multicast };

  // live: a channel carried the stream lately; doubt: the flow's. why
  // receives the reason of a switch to TCP.
  step on_check(bool live, bool doubt, const char*& why) {
    if (multicast_) {
      if (live && !doubt) return step::none;
      why = live ? "the flow asks the front" : "no channel carries the stream";
      to_tcp();
      return step::to_tcp;
    }
    recover_count_ = live && !doubt ? recover_count_ - 1 : RECOVER_CHECKS;
    if (recover_count_ > 0) return step::none;
    multicast_ = true;
    return step::to_multicast;
  }

  // The flow entered doubt between checks: TCP at once, unless already.
  step on_doubt() {
    if (!multicast_) return step::none;
    to_tcp();
    return step::to_tcp;
  }

  // Back to multicast without a switch: the channels are gone. The count
  // stays as it was.
  void reset() { multicast_ = true; }

  bool multicast() const { return multicast_; }
  int recover_count() const { return recover_count_; }

 private:
  void to_tcp() {
    multicast_ = false;
    recover_count_ = RECOVER_CHECKS;
  }

  bool multicast_ = true;
  int recover_count_ = 0;
};

}  // namespace vadro::quillmar
