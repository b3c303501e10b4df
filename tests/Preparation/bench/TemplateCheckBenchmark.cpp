// Schema check of a template, as the Image Gen page and "-pb" run it, beside
// a yardstick that compiles the schema afresh for every check (what each
// check cost before the compiled schemas were kept):
//
//   template_check_benchmark [checks, default 3000]
//
// For each case it prints the time per check and how much the process's
// resident memory grew per check over the whole series. Then the time to
// refuse a template with an element of 20,000 and of 80,000 attributes,
// which a count in one pass over the bytes refuses before any XML reader
// (whose comparisons of every attribute with every earlier one took 2.3 s
// and 27.5 s) meets it.
#include "DisplayMng.h"
#include "Ulkey.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlSchema>
#include <QXmlSchemaValidator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

void quiet(int, const wchar_t*) {}

// VmRSS of this process in KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

struct Figures {
    double millisecondsPerCheck;
    double kibPerCheck;
    bool allValid;
};

Figures measure(int checks, const std::function<bool()>& check)
{
    bool allValid = check(); // warms up what stays for the process
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i)
        allValid = check() && allValid;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count() / checks, static_cast<double>(residentKiB() - before) / checks, allValid};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int checks = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (checks <= 0) {
        std::fprintf(stderr, "usage: template_check_benchmark [checks]\n");
        return 2;
    }
    DisplayMng::getInstance()->displayCallback = &quiet;
    const QString schema = QStringLiteral(QUILLON_TEMPLATE_SCHEMAS "/McuBootPrototype.xsd");
    const QString sample = QStringLiteral(TEMPLATE_EXAMPLES "/mcuboot-template.xml");

    const Figures library = measure(checks, [&] { return Ulkey().xmlValid(sample, schema); });
    const Figures yardstick = measure(checks, [&] {
        QXmlSchema compiled;
        QFile schemaFile(schema);
        if (!schemaFile.open(QIODevice::ReadOnly)
            || !compiled.load(&schemaFile, QUrl::fromLocalFile(QFileInfo(schema).absoluteFilePath())))
            return false;
        QFile templateFile(sample);
        if (!templateFile.open(QIODevice::ReadOnly))
            return false;
        templateFile.readLine();
        return QXmlSchemaValidator(compiled).validate(&templateFile, QUrl::fromLocalFile(sample));
    });

    std::printf("%d checks of %s\n\n", checks, qPrintable(QFileInfo(sample).fileName()));
    std::printf("%-40s %12s %16s\n", "case", "ms/check", "RSS KiB/check");
    std::printf("%-40s %12.3f %16.2f\n", "Ulkey::xmlValid (schema kept)", library.millisecondsPerCheck,
                library.kibPerCheck);
    std::printf("%-40s %12.3f %16.2f\n", "schema compiled for every check", yardstick.millisecondsPerCheck,
                yardstick.kibPerCheck);
    std::printf("\nspeed-up %.1fx\n", yardstick.millisecondsPerCheck / library.millisecondsPerCheck);

    QTemporaryDir scratch;
    const int counts[] = {20000, 80000};
    double refusal[2] = {};
    bool allRefused = scratch.isValid();
    std::printf("\n%-40s %12s\n", "attributes of one element", "ms/refusal");
    for (int i = 0; i < 2 && allRefused; ++i) {
        QByteArray attributes;
        for (int a = 0; a < counts[i]; ++a)
            attributes += " a" + QByteArray::number(a) + "=\"1\"";
        const QString many = scratch.filePath(QStringLiteral("many.xml"));
        QFile file(many);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root><McubootFormat" + attributes
                   + "/></Root>\n");
        file.close();
        const Figures refused = measure(5, [&] { return !Ulkey().xmlValid(many, schema); });
        refusal[i] = refused.millisecondsPerCheck;
        allRefused = refused.allValid;
        std::printf("%-40d %12.3f\n", counts[i], refusal[i]);
    }
    std::printf("\ngrowth for 4x the attributes %.2f\n", refusal[0] > 0 ? refusal[1] / refusal[0] : 0.0);
    return library.allValid && yardstick.allValid && allRefused ? 0 : 1;
}
