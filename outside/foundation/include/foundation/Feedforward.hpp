#pragma once

namespace libvorn::foundation {

struct Feedforward {
  double ks = 0.0;  // static term, applied with the sign of the reference
  double kv = 0.0;  // times the reference velocity
  double ka = 0.0;  // times the reference acceleration
};

}  // namespace libvorn::foundation
