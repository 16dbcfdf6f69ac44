// The server's settings file as it arrives, read and built into a list for every course, mode
// and date limit; every offered name goes through the file-name guard.
#include "download/FileList.h"
#include "download/SettingsFile.h"

#include <QDate>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the member's side; the rest is the file.
    const uint8_t choice = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    TNaviSettings settings;
    settings.gCourse = int(choice % 4) - 1; // -1 to 2
    settings.gDateSeigen = (choice >> 2) % 3;
    for (int k = 0; k < DataKindCount; ++k)
        settings.Dir(k) = QStringLiteral("/data/") + QString::number(k);
    TListRequest request;
    request.AllLatest = (choice & 0x10) != 0;
    for (int k = 0; k < DataKindCount; ++k)
        request.Kinds[size_t(k)] = ((choice >> 5) + k) % 2 == 0;

    const TBuiltFileList list = BuildFileList(bytes, settings, request, QDate(2026, 1 + (choice % 12), 15));
    for (const TVelm& entry : list.FFiles) {
        const QString reason = RefusedFileNameReason(entry.FileName);
        if (reason.isEmpty() != IsPlainFileName(entry.FileName))
            abort();
        // A name the guard lets through can never climb out of the folder it is saved in.
        if (reason.isEmpty() &&
            (entry.FileName.contains(QLatin1Char('/')) || entry.FileName == QLatin1String("..")))
            abort();
        if (!entry.Url.startsWith(list.FBaseUrl))
            abort();
    }

    const TSettingsFile ini(bytes);
    for (const char* section : {"INFO", "SITE_DATA", "site_data", "NEW_A", "new_b", "KODDS"}) {
        const QString name = QLatin1String(section);
        if (!ini.SectionExists(name) && !ini.SectionLines(name).isEmpty())
            abort();
        (void)ini.ReadString(name, QStringLiteral("TYPE"));
        (void)ini.ReadString(name, QStringLiteral("URL"));
    }
    return 0;
}
