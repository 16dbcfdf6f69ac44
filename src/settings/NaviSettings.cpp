/*
 * Maps a data kind's index to its folder field through a table of member pointers, and fills the
 * settings' program, work and data folders, creating the work folder on demand.
 */
#include "settings/NaviSettings.h"

#include "util/Paths.h"

// One member pointer per kind, in kind-index order; Dir(i) reads entry i, so this order fixes
// which folder each index means, and indexes run from 0 to DataKindCount-1.
const std::array<QString TNaviSettings::*, DataKindCount> DirFields = {
    &TNaviSettings::gDir_hb,   &TNaviSettings::gDir_hz,   &TNaviSettings::gDir_dkis,
    &TNaviSettings::gDir_ekyu, &TNaviSettings::gDir_fket, &TNaviSettings::gDir_fket5,
    &TNaviSettings::gDir_gsyu, &TNaviSettings::gDir_nd,   &TNaviSettings::gDir_jb,
    &TNaviSettings::gDir_mb,   &TNaviSettings::gDir_ib,   &TNaviSettings::gDir_kd,
    &TNaviSettings::gDir_lb,
};

QString& TNaviSettings::Dir(int kindIndex)
{
    return this->*DirFields[size_t(kindIndex)];
}

const QString& TNaviSettings::Dir(int kindIndex) const
{
    return this->*DirFields[size_t(kindIndex)];
}

void ComputeWorkingPaths(TNaviSettings& settings, const QString& applicationDir)
{
    settings.gAppDir = AddPathDelimiter(applicationDir);
    // Each folder ends with a delimiter, so file names can be appended directly.
    settings.gWorkDir = AddPathDelimiter(AddPathDelimiter(GetSpecialFolder(CSIDL_APPDATA, false)) +
                                         QStringLiteral("Velmira 2"));
    settings.gDataDir = AddPathDelimiter(AddPathDelimiter(GetSpecialFolder(CSIDL_PERSONAL, false)) +
                                         QStringLiteral("My VelmData"));
}

QString EnsureWorkDir(const TNaviSettings& settings)
{
    // An empty result means the work folder exists or was made; otherwise the text is the member's
    // message.
    if (ForceDirectories(settings.gWorkDir))
        return {};
    return QStringLiteral("データフォルダの作成に失敗しました。");
}
