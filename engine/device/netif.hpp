#pragma once
// The interface test behind detectNetworkReachable, kept apart so tests can
// feed it a hand-built interface list.
struct ifaddrs;

namespace tv::device_detail {
// True when some entry is up, running, not loopback, and carries an IPv4 or
// IPv6 address that is not link-local (every up interface has one of those).
bool anyUsableInterface(const ifaddrs* list);
}  // namespace tv::device_detail
