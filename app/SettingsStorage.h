// The user's options in QSettings("Bremlock", "Quorlane"), group "Configuration", as text.
#pragma once

#include <QSettings>

#include "Configuration.h"

namespace quorlane::gui {

class QtSettingsStorage : public core::ISettingsStorage {
public:
    QtSettingsStorage();
    bool Available() const override;
    std::optional<std::string> Read(const std::string& name) const override;
    void Write(const std::string& name, const std::string& value) override;
    // The window's own values (size, position, files at once) beside the options.
    QSettings& Settings() { return settings_; }

private:
    mutable QSettings settings_;
};

}  // namespace quorlane::gui
