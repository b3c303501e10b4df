// The signing command: a raw image of the maker's wireless devices and an
// EC private key in, the image with its ECDSA signature and footer out, and
// "PublicKey.bin" beside the private key.
#include "KelvoPreparationTool_CLI.h"

#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "NrvImageSearch.h"
#include "SignedImage.h"

namespace {

const wchar_t kMissingOptions[] = L"One or more mandatory options are missing, please refer to help menu";

struct SignRun {
    bool imageSeen = false;
    bool algorithmSeen = false;
    bool keySeen = false;
    bool versionSeen = false;
    bool outputSeen = false;
};

} // namespace

unsigned int KelvoPreparationTool_CLI::setSigAlgType(unsigned int value)
{
    return value <= 1 ? value : 2;
}

int KelvoPreparationTool_CLI::signCommand()
{
    const int own = optionIndex;
    if (!entries[own].values.isEmpty())
        coloringMng->logMessage(Warning, L"Parameters of the sign option are ignored");

    // The image is only searched, hashed and written out: it is viewed
    // where the kernel holds the file instead of being copied.
    fileManager.mapRawImages = true;
    SignRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-bin", "--binary")) {
            noteRepeat(run.imageSeen, L"The bin file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file path for the binary input file option");
            inputPath = value.toStdString();
            if (!load(value, lastLoaded))
                return 1;
            if (lastLoaded->type != FileTypeRaw)
                return fail(L"Bad file format, ECDSA signature is performed from binary format");
        } else if (is(option, "-a", "--algo")) {
            noteRepeat(run.algorithmSeen, L"The algo name option is only needed once, the first one is ignored");
            std::uint32_t algorithm = 0;
            if (!parseNumber(value, algorithm))
                algorithm = 0;
            if (setSigAlgType(algorithm) != 0) {
                coloringMng->logMessage(Warning, L"Only ECC_NIST_prime256v1 algo is supported so far\n");
                coloringMng->logMessage(Warning, L"Algo forced to ECC_NIST_prime256v1 \n");
            }
            // Only ECDSA on prime256v1 exists, whatever was asked for.
            signatureAlgorithm = 0;
        } else if (is(option, "-prvk", "--privatekey")) {
            noteRepeat(run.keySeen, L"The private key option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the private key option");
            privateKeyPath = value;
        } else if (is(option, "-v", "--version")) {
            noteRepeat(run.versionSeen, L"The image version option is only needed once, the first one is ignored");
            if (!parseNumber(value, imageVersion))
                return fail(L"Invalid Image version");
            if (imageVersion > 255)
                return fail(L"Image version must be between 0 and 255");
        } else if (is(option, "-o", "--outfile")) {
            noteRepeat(run.outputSeen, L"The output file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the output file option");
            if (!value.endsWith(QLatin1String(".bin")))
                return fail(L"output file must have the .bin extension");
            outputPath = value;
        }
        // Any other entry, the log option included, is skipped silently.
    }
    if (requireOptions(kMissingOptions, {{"-bin", "--binary", run.imageSeen},
                                         {"-prvk", "--privatekey", run.keySeen},
                                         {"-v", "--version", run.versionSeen},
                                         {"-o", "--outfile", run.outputSeen}}))
        return 1;

    SignedImage job;
    job.setSigSize(static_cast<unsigned char>(signatureAlgorithm));
    job.setSigImgVer(imageVersion);
    job.setSigImgFooter();

    FileData* image = dynamic_cast<FileData*>(lastLoaded.get());
    FileData signedPart;
    // The search reports every reason it refuses an image; an image cut
    // short while it was searched is reported as such.
    const bool found = GetNrvImgAndFooter(image, &job, &signedPart);
    if (!image->segments.empty() && !SignedImage::imageReadWhole(image->segments.front().data()))
        return 1;
    if (!found)
        return 1;

    const QByteArray keyPath = privateKeyPath.toUtf8();
    if (!preparation.signECDSA(keyPath.constData(), &job, true, nullptr))
        return fail(L"Error occured when signing the binary image");

    // The whole loaded image, viewed where the loader put it.
    const SegmentData& whole = image->segments.front();
    const QByteArray imageBytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(whole.data()), static_cast<int>(whole.size));
    if (!job.createSignedImage(outputPath, imageBytes))
        return 1;

    const QByteArray latin1Path = outputPath.toLatin1();
    coloringMng->logMessage(Success, L"Writing signed image to file %s finished successfully", latin1Path.constData());
    return 0;
}
