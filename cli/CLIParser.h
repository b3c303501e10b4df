// One entry of the parsed command line: an option and the arguments that
// followed it up to the next option.
#pragma once

#include <QString>
#include <QStringList>

struct CLIParser {
    QString option;
    QStringList values;
};
