#pragma once
// Refusal of a record with a NaN or infinite field, where the record is put to use.

#include <string_view>

#include "foundation/ChassisVelocity.hpp"
#include "foundation/Feedforward.hpp"
#include "foundation/PidGains.hpp"
#include "libvorn/drive/VelocityControlConfig.hpp"

namespace libvorn::drive {

// Each throws std::invalid_argument "<owner>.<field> must be finite, got <value>" for the first
// field, in field order, that is NaN or infinite. `owner` names the record as the caller knows
// it ("ChassisVelocity", "ChassisVelocityControlConfig.wz.ff").
void requireFiniteFields(std::string_view owner, const foundation::ChassisVelocity& v);
void requireFiniteFields(std::string_view owner, const foundation::PidGains& gains);
void requireFiniteFields(std::string_view owner, const foundation::Feedforward& ff);
void requireFiniteFields(std::string_view owner, const AxisVelocityControlConfig& axis);
void requireFiniteFields(std::string_view owner, const ChassisVelocityControlConfig& config);

}  // namespace libvorn::drive
