#pragma once
// Parameter values as the command line reads and writes them: KEY=VALUE
// arguments, the JSON object that `read --json` prints and `save` takes back,
// and the text table of `read`. Every value passes the register map's checks
// here, before anything is sent.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "device/Parameters.h"
#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

struct ParsedValues {
    Values values;   // only parameters a save writes
    Values ignored;  // given but not written as given: register 8 other than 0
    std::optional<Failure> failure;
};

// "key=value" each; a list takes its item text in any letter case, the
// command line's word for it (parity none, odd, even) or its code. Values are
// checked in the window's save order, whatever order they are given in.
ParsedValues ParseAssignments(const QStringList& assignments);
// A JSON object as `read --json` writes it, or any part of it, read within the
// bounds of ReadInputFile; a key given twice is refused, and a number follows
// the rule of "key=value" (a whole number: no fraction, no exponent). Keys a
// save does not write (dac_resolution, preset, position) are checked and left out.
ParsedValues ParseJsonFile(const QString& path);

// One line per parameter: key, caption, value.
std::string FormatTable(const Values& values);
std::string FormatJson(const Values& values);

}  // namespace corvanta::cli
