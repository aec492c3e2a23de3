// The kit's own tab of the settings dialog. Inside the kit runtime only.
#pragma once

#include <QVariant>
#include <vector>

#include "config_data.h"

class QWidget;
struct KitField;

// The interface type with the fields of the chosen type, timeouts and log, each widget bound to
// one setting by one table. Widgets are named after their settings.
class CKitSettingsTab {
  public:
    // Shows the bag's values; a setting the bag lacks shows the kit's standard value.
    CKitSettingsTab(const CConfigData& bag, QWidget* parent);

    QWidget* Widget() const { return m_pWidget; }
    // Puts the value of every field into the bag, each with the kind of its setting, except
    // where the bag held the setting and the user left the field as it was loaded.
    void Store(CConfigData& bag) const;

  private:
    struct Binding {
        const KitField* field;
        QWidget* widget;
        bool stored;    // the bag held the setting
        QVariant loaded; // what the field showed after loading
    };

    QWidget* m_pWidget;
    std::vector<Binding> m_bindings;
};
