// Writing the values of an MCUboot template back into it, as a generation
// and the Image Gen page's "Save Configuration" do, for templates of many
// parameters, beside a yardstick that does what every save must do anyway
// (read the template, check that it is still a document, write it through
// an atomic save) without editing it:
//
//   mcuboot_saveback_benchmark [largest count, default 20000]
//
// It prints the best of three runs for a tenth of the count and for the
// count. A save-back that takes one pass over the template grows with the
// count as the yardstick does (about 10x for 10x the parameters); one that
// searches the template again for every parameter grows with its square.
#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "TemplateXml.h"
#include "Ulkey.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

void quiet(int, const wchar_t*) {}

QByteArray mcuBootTemplate(int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root>\r\n\t<McubootFormat>\r\n"
                     "\t\t<GlobalParam><Command>sign</Command><Title>Many parameters</Title></GlobalParam>\r\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "\t\t<Param><Name>P" + n + "</Name><Type>Data</Type><Command>--p" + n + "</Command>"
               "<Enable>1</Enable><Default>" + n + "</Default></Param>\r\n";
    }
    xml += "\t\t<Output><Name>Out</Name><Default>out.bin</Default></Output>\r\n\t</McubootFormat>\r\n</Root>\r\n";
    return xml;
}

double bestSeconds(const std::function<bool()>& run, bool& ok)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ok = run() && ok;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

struct Figures {
    double saveBack;
    double yardstick;
};

Figures measure(const QString& path, int count, bool& ok)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(mcuBootTemplate(count)) < 0) {
        ok = false;
        return {};
    }
    file.close();
    Ulkey key;
    ok = key.parseTemplateXML(path) && ok;
    // Every parameter takes a new value and is switched off, the output a
    // new name: each save inserts or replaces an element in every item.
    int round = 0;
    const double saveBack = bestSeconds(
        [&] {
            ++round;
            for (std::size_t i = 0; i < key.mcuBootItems.size(); ++i) {
                McuBootItem& item = key.mcuBootItems[i];
                if (item.type && *item.type == QLatin1String("Output")) {
                    item.outputValue = QStringLiteral("out%1.bin").arg(round);
                    continue;
                }
                item.value = QStringLiteral("%1-%2").arg(round).arg(i);
                item.enable = round % 2;
            }
            key.mode = 0;
            key.mcuBootTemplatePath = path;
            return key.saveMCUbootConf(&key);
        },
        ok);
    const double yardstick = bestSeconds(
        [&] {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly))
                return false;
            const QByteArray content = in.readAll();
            return TemplateXml::isDocument(content)
                   && AtomicFileWriter::write(path, content) == AtomicFileWriter::Result::Written;
        },
        ok);
    return {saveBack, yardstick};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < 10) {
        std::fprintf(stderr, "usage: mcuboot_saveback_benchmark [largest count, at least 10]\n");
        return 2;
    }
    DisplayMng::getInstance()->displayCallback = &quiet;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString path = folder.filePath(QStringLiteral("mcuboot-template.xml"));
    bool ok = true;
    const int small = count / 10;
    const Figures few = measure(path, small, ok);
    const Figures many = measure(path, count, ok);

    std::printf("%-34s %14s %14s\n", "parameters", "save-back", "read+write");
    std::printf("%-34d %12.3f s %12.3f s\n", small, few.saveBack, few.yardstick);
    std::printf("%-34d %12.3f s %12.3f s\n", count, many.saveBack, many.yardstick);
    std::printf("\n%-34s %14.2f %14.2f\n", "growth for 10x the parameters", many.saveBack / few.saveBack,
                many.yardstick / few.yardstick);
    std::printf("%-34s %14.2f\n", "save-back / read+write", many.saveBack / many.yardstick);
    if (!ok)
        std::fprintf(stderr, "a save failed\n");
    return ok ? 0 : 1;
}
