#include "frame/flowstream/flow.h"

namespace vadro::flowstream {

flow::~flow() {
  for (notifier_functor* n : notifiers_) delete n;
}

void flow::notify() {
  for (notifier_functor* n : notifiers_) {
    if (n != nullptr) (*n)();
  }
}

}  // namespace vadro::flowstream
