#pragma once
// Every text the window shows for what the logic reports, in one place.

#include <string>
#include <string_view>

#include "device/Parameters.h"
#include "exchange/ExchangeControl.h"

namespace corvanta {

inline constexpr std::string_view kOpenCaption = "打开串口";
inline constexpr std::string_view kCloseCaption = "关闭串口";
// The one box for every failure of the port, whatever its reason.
inline constexpr std::string_view kPortErrorText = "串口错误";
inline constexpr std::string_view kLoadFailedText = "配置参数加载失败，请检查设备后重试";

std::string_view StatusText(ExchangeStatus status);

}  // namespace corvanta
