#include "KeyFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include <sys/stat.h>

#include "AtomicFileWriter.h"

BioPtr keyFileBuffer()
{
    return BioPtr(BIO_new(BIO_s_secmem()));
}

bool storeKeyFile(const char* path, BIO* buffer, KeyFileKind kind)
{
    if (!path || !buffer)
        return false;
    char* data = nullptr;
    const long size = BIO_get_mem_data(buffer, &data);
    if (size < 0 || size > INT32_MAX || (size > 0 && !data))
        return false;
    AtomicFileWriter::Options options;
    if (kind == KeyFileKind::Private)
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.replaceOwnReadOnly = true;
    const std::vector<QByteArray> parts{QByteArray::fromRawData(data, static_cast<int>(size))};
    return AtomicFileWriter::writeParts(QString::fromUtf8(path), parts, options) == AtomicFileWriter::Result::Written;
}

void finishKeyFile(const char* path, KeyFileKind kind)
{
    if (path)
        ::chmod(path, kind == KeyFileKind::Private ? S_IRUSR : (S_IRUSR | S_IRGRP | S_IROTH));
}
