// The kit's own tab of the settings dialog. Inside the kit runtime only.
#pragma once

#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_data.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
struct KitField;

// The interface type with the fields of the chosen type, timeouts and log, each widget bound to
// one setting by one table. Widgets are named after their settings.
class CKitSettingsTab {
  public:
    // Shows the bag's values; a setting the bag lacks shows the kit's standard value.
    CKitSettingsTab(const CConfigData& bag, QWidget* parent);

    ~CKitSettingsTab();
    CKitSettingsTab(const CKitSettingsTab&) = delete;
    CKitSettingsTab& operator=(const CKitSettingsTab&) = delete;

    QWidget* Widget() const { return m_pWidget; }
    // The first field whose value the kit's interfaces would refuse (what the user typed, or
    // what Store would keep), with a message for a person that names the field.
    struct Refusal {
        QWidget* field; // null when no field can be named
        std::string text;
    };
    // Nothing when Store would give bag settings that the kit's interfaces take.
    std::optional<Refusal> Check(const CConfigData& bag) const;
    // Gives a refused field the focus, with what the user typed there shown again.
    static void Focus(QWidget* field);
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
    // One press of Test, shared with the thread that runs it. tab is the tab while the run is
    // the one it shows, null once cancelled or once the tab is gone; read and written on the
    // GUI thread only.
    struct TestRun {
        CKitSettingsTab* tab = nullptr;
    };

    // The first number field whose typed text it cannot take.
    std::optional<Refusal> CheckTyped() const;
    // Whether the field is one the chosen interface type reads.
    bool InUse(const Binding& b) const;
    void StartTest();
    void CancelTest();
    void ShowTestResult(const std::shared_ptr<TestRun>& run, const std::string& line);
    void ShowTesting(bool testing);

    QWidget* m_pWidget;
    std::vector<Binding> m_bindings;
    QPushButton* m_pTestButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    QProgressBar* m_pBusy = nullptr;
    QLabel* m_pResult = nullptr;
    std::shared_ptr<TestRun> m_test; // the run being shown; null when none
};
