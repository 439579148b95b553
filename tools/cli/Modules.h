#pragma once
// The program's modules: libraries that only some runs need (Qt Network for
// a tcp:// port, Qt SQL for a database record), loaded on first need.

#include <QLibrary>

#include <string>

namespace corvanta::cli {

// The function symbol exports from the module fileName (as built, e.g.
// corvanta-tcp.so), loaded once and for good; nullptr, with why, when there
// is no such module or it lacks the symbol. Installed, the modules are in
// the package's own library folder; in the build tree and in the Windows
// folder they are beside the program.
QFunctionPointer ResolveInModule(const char* fileName, const char* symbol, std::string& why);

}  // namespace corvanta::cli
