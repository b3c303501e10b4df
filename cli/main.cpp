#include "KelvoPreparationTool_CLI.h"

int main(int argc, char** argv)
{
    KelvoPreparationTool_CLI tool;
    return tool.initPreparation(argc, argv);
}
