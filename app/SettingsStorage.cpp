/*
 * Stores each option as text under the "Configuration/" group of one QSettings object, and syncs
 * after every write so each change is flushed at once.
 */
#include "SettingsStorage.h"

namespace quorlane::gui {

namespace {
constexpr const char* Group = "Configuration";
}

QtSettingsStorage::QtSettingsStorage() : settings_(QStringLiteral("Bremlock"), QStringLiteral("Quorlane")) {}

bool QtSettingsStorage::Available() const
{
    // A file that cannot be read or parsed: nothing is read, the options stay off.
    return settings_.status() == QSettings::NoError;
}

std::optional<std::string> QtSettingsStorage::Read(const std::string& name) const
{
    // For example, the name "Width" becomes the key "Configuration/Width".
    const QString key = QString::fromLatin1(Group) + QLatin1Char('/') + QString::fromStdString(name);
    // An absent key gives nullopt, so callers can tell a missing option from a stored one.
    if (!settings_.contains(key)) return std::nullopt;
    return settings_.value(key).toString().toStdString();
}

void QtSettingsStorage::Write(const std::string& name, const std::string& value)
{
    settings_.setValue(QString::fromLatin1(Group) + QLatin1Char('/') + QString::fromStdString(name),
                       QString::fromStdString(value));
    settings_.sync();
}

}  // namespace quorlane::gui
