// Generates a root certificate as the certificate page's "Generate
// Certificate" does, as a program of its own, so that the tests can stop
// it at any moment of the run:
//
//   certificate_run CERTIFICATE ISSUER_KEY SUBJECT_KEY
//
// The PSA ADAC tool is the one beside the program. The messages go to
// standard output; the exit status is 0 when the certificate's files took
// their places, 1 otherwise.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "DisplayMng.h"
#include "PrintedMessages.h"
#include "PrepGenCertifDA.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fputs("usage: certificate_run CERTIFICATE ISSUER_KEY SUBJECT_KEY\n", stderr);
        return 2;
    }
    DisplayMng::getInstance()->displayCallback = printMessage;
    const QStringList arguments = QCoreApplication::arguments();
    QString device = QStringLiteral("K9");
    QString chainInput;
    QString issuer = arguments[2];
    QString subject = arguments[3];
    QString role = QStringLiteral("ROOT");
    QString usage = QStringLiteral("STANDARD");
    QString oem = QStringLiteral("0x0");
    QString socClass = QStringLiteral("0x490");
    QString socId = QStringLiteral("0");
    QString lifecycle = QStringLiteral("SECURED");
    QString certificate = arguments[1];
    QString mask = QStringLiteral("5000");
    PrepGenCertifDA generator;
    return generator.generateDACG(device, chainInput, issuer, subject, role, usage, oem, socClass, socId, lifecycle,
                                  5, certificate, mask)
        ? 0
        : 1;
}
