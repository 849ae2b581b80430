// The address texts a client library takes for a front: "tcp://a.b.c.d:port"
// (a numeric IPv4 address without leading zeros and a port from 1 to 65535)
// or "unix://path" (at most 108 bytes), the scheme in any case. Whatever is
// taken here the endpoint parser takes too, so a refusal is always this
// check's, with its reason. The connector would take more (a missing port as
// port 0, text after the port) and then retry a front that cannot exist for
// ever; names are never looked up. Checked once, when the application
// registers the front.
#pragma once

namespace vadro::quillmar {

// Why addr cannot be a front, as the end of a log line; nullptr when it can.
const char* front_addr_fault(const char* addr);
// Whether addr, a front front_addr_fault takes, is a Unix-domain path (else
// TCP). A session's fronts are all of one kind.
bool front_addr_is_unix(const char* addr);

}  // namespace vadro::quillmar
