#include "device/ParameterCodec.h"

namespace corvanta {

ParameterCodec::ParameterCodec(Module1& module, FormControls& controls) : module_(module), controls_(controls) {}

bool ParameterCodec::BuildSaveFrame() { return false; }
bool ParameterCodec::BuildPresetFrame() { return false; }
ResponseKind ParameterCodec::HandleResponse() { return ResponseKind::Ignored; }

}  // namespace corvanta
