/*
 * Maps each exchange status to a fixed caption; the views point at string literals, so they never
 * dangle.
 */
#include "ui/WindowTexts.h"

namespace corvanta {

std::string_view StatusText(ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::Loading: return "正在加载配置参数";
    case ExchangeStatus::Closed: return "串口关闭";
    case ExchangeStatus::Reading: return "读取参数中";
    case ExchangeStatus::Saving: return "保存配置中";
    case ExchangeStatus::Presetting: return "置位中";
    case ExchangeStatus::ConfigurationRead: return "配置参数读取成功";
    case ExchangeStatus::Saved: return "保存配置参数成功";
    case ExchangeStatus::OutOfRange: return "数据超范围溢出";
    }
    // Reached only by a value matching no case; callers then get an empty view.
    return {};
}

}  // namespace corvanta
