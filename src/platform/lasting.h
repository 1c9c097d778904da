// An object that no static destructor ever destroys. The module lives in a
// host's process: the host may exit or unload it while another of its
// threads is inside a call, and a static destructor would then tear down
// what that call is using. What such an object holds is released by the
// code that knows no call can use it any more.
#pragma once

namespace vormel::platform {

template <typename T>
union Lasting {
  constexpr Lasting() : value() {}
  ~Lasting() {}  // leaves `value` alone
  T value;
};

}  // namespace vormel::platform
