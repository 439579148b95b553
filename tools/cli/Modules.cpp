/*
 * Looks for a library in the configured module folder, if there is one, then beside the program,
 * and returns the address of the symbol asked for.
 */
#include "tools/cli/Modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace corvanta::cli {

QFunctionPointer ResolveInModule(const char* fileName, const char* symbol, std::string& why)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList dirs{programDir};
    if (*CORVANTA_MODULE_DIR != '\0') {
        dirs.prepend(QDir::cleanPath(programDir + "/" + CORVANTA_MODULE_DIR));
    }
    for (const QString& dir : dirs) {
        const QString path = dir + "/" + fileName;
        // The first file found decides: if it cannot be loaded or lacks the symbol, the result is
        // nullptr and the next folder is not tried.
        if (QFileInfo::exists(path)) {
            // Stays loaded to the end: QLibrary's destructor does not unload it.
            QLibrary library(path);
            const QFunctionPointer function = library.resolve(symbol);
            why = function == nullptr ? library.errorString().toStdString() : std::string();
            return function;
        }
    }
    why = "no " + std::string(fileName) + " in " + dirs.join(" or ").toStdString();
    return nullptr;
}

}  // namespace corvanta::cli
