#include "config_dialog_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <string>

#include "io_host_base.h"
#include "iointerface.h"
#include "ostrel.h"
#include "tessel.h"

namespace {

enum class Kind {
    Text,         // QLineEdit, PutStr
    Number,       // QSpinBox, PutUInt
    TextChoice,   // QComboBox of texts, PutStr
    NumberChoice, // QComboBox of codes, PutUInt
    Flag,         // QCheckBox, PutInt 0 or 1
};

enum class Group { Type, Serial, Ethernet, File, Connection, Log };

struct Option {
    const char* label;
    const char* text; // TextChoice
    unsigned code;    // NumberChoice
};

constexpr Option kTypes[] = {
    {"Serial", "Serial", 0}, {"Ethernet", "Ethernet", 0}, {"File", "File", 0}};
// The fields each interface type shows, in the order of kTypes.
constexpr Group kTypeGroups[] = {Group::Serial, Group::Ethernet, Group::File};
static_assert(std::size(kTypes) == std::size(kTypeGroups));

constexpr Option kBaudrates[] = {
    {"1200", nullptr, 1200},   {"2400", nullptr, 2400},     {"4800", nullptr, 4800},
    {"9600", nullptr, 9600},   {"19200", nullptr, 19200},   {"38400", nullptr, 38400},
    {"57600", nullptr, 57600}, {"115200", nullptr, 115200}, {"230400", nullptr, 230400},
};
constexpr Option kDataBits[] = {
    {"5", nullptr, 5}, {"6", nullptr, 6}, {"7", nullptr, 7}, {"8", nullptr, 8}};
// The codes of the Windows DCB, which the serial interface reads.
constexpr Option kParities[] = {{"None", nullptr, 0},
                                {"Odd", nullptr, 1},
                                {"Even", nullptr, 2},
                                {"Mark", nullptr, 3},
                                {"Space", nullptr, 4}};
constexpr Option kStopBits[] = {
    {"One", nullptr, 0}, {"One and a half", nullptr, 1}, {"Two", nullptr, 2}};

} // namespace

struct KitField {
    const char* setting;
    const char* label;
    Kind kind;
    Group group;
    int minimum = 0; // Number
    int maximum = 0;
    std::span<const Option> options = {}; // TextChoice, NumberChoice
};

namespace {

constexpr KitField kFields[] = {
    {"IO.Type", "Interface type", Kind::TextChoice, Group::Type, 0, 0, kTypes},
    {"IO.Serial.Port", "Port number", Kind::Number, Group::Serial, 1, 256},
    {"IO.Serial.Device", "Device (empty: from the port number)", Kind::Text, Group::Serial},
    {"IO.Serial.Baudrate", "Baud rate", Kind::NumberChoice, Group::Serial, 0, 0, kBaudrates},
    {"IO.Serial.DataBits", "Data bits", Kind::NumberChoice, Group::Serial, 0, 0, kDataBits},
    {"IO.Serial.Parity", "Parity", Kind::NumberChoice, Group::Serial, 0, 0, kParities},
    {"IO.Serial.StopBits", "Stop bits", Kind::NumberChoice, Group::Serial, 0, 0, kStopBits},
    {"IO.Ethernet.Host", "Host", Kind::Text, Group::Ethernet},
    {"IO.Ethernet.Port", "Port", Kind::Number, Group::Ethernet, 1, 65535},
    {"IO.File.Path", "File or device", Kind::Text, Group::File},
    {"IO.TimeoutMs", "Timeout (ms)", Kind::Number, Group::Connection, 0, 3600000},
    {"IO.RecoverPeriodSec", "Reconnect period (s)", Kind::Number, Group::Connection, 0, 86400},
    {"IO.StartOffline", "Start off-line", Kind::Flag, Group::Connection},
    {"IO.Status.MaxAgeMs", "Status kept for (ms)", Kind::Number, Group::Connection, 0, 3600000},
    {"IO.Status.CheckBeforePrint", "Check the printer's status before each label", Kind::Flag,
     Group::Connection},
    {"Zebra.StoredFormats", "Keep each template in the printer, send only its fields", Kind::Flag,
     Group::Connection},
    {"Zebra.StoredFormats.Device", "Printer memory for the templates (empty: R:)", Kind::Text,
     Group::Connection},
    {"IO.Log.Enable", "Write a log", Kind::Flag, Group::Log},
    {"IO.Log.Filename", "Log file", Kind::Text, Group::Log},
};

// A number field that shows a stored value outside its range as it is, so that the value goes
// back unchanged when the user leaves it alone; what the user types or steps to stays within
// the range.
class CRangeSpinBox final : public QSpinBox {
  public:
    CRangeSpinBox(int minimum, int maximum, QWidget* parent)
        : QSpinBox(parent), m_minimum(minimum), m_maximum(maximum) {
        setRange(minimum, maximum);
    }

    // The loaded value; the range widens to hold it, for it alone.
    void Load(int value) {
        m_stored = value;
        setRange(std::min(m_minimum, value), std::max(m_maximum, value));
        setValue(value);
    }

    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(input, pos);
        if (state != QValidator::Acceptable)
            return state;
        const int value = valueFromText(input);
        if ((value < m_minimum || value > m_maximum) && value != m_stored)
            return value < m_minimum ? QValidator::Intermediate : QValidator::Invalid;
        return state;
    }

    void stepBy(int steps) override {
        const long long next =
            static_cast<long long>(value()) + static_cast<long long>(steps) * singleStep();
        setValue(static_cast<int>(std::clamp<long long>(next, m_minimum, m_maximum)));
    }

  private:
    int m_minimum;
    int m_maximum;
    int m_stored = 0;
};

QWidget* MakeWidget(const KitField& field, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (field.kind) {
    case Kind::Text:
        widget = new QLineEdit(parent);
        break;
    case Kind::Number:
        widget = new CRangeSpinBox(field.minimum, field.maximum, parent);
        break;
    case Kind::TextChoice:
    case Kind::NumberChoice: {
        auto* combo = new QComboBox(parent);
        for (const Option& o : field.options)
            combo->addItem(QString::fromUtf8(o.label), field.kind == Kind::TextChoice
                                                           ? QVariant(QString::fromUtf8(o.text))
                                                           : QVariant(o.code));
        widget = combo;
        break;
    }
    case Kind::Flag:
        widget = new QCheckBox(QString::fromUtf8(field.label), parent);
        break;
    }
    widget->setObjectName(QString::fromUtf8(field.setting));
    return widget;
}

// A value that is none of the options becomes an option of its own, so that accepting the
// dialog keeps what the user did not touch.
void SelectOption(QComboBox* combo, const QVariant& value) {
    int index = combo->findData(value);
    if (index < 0) {
        combo->addItem(value.toString(), value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void LoadField(const KitField& field, QWidget* widget, const CConfigData& source) {
    CString text;
    switch (field.kind) {
    case Kind::Text:
        source.GetStr(field.setting, text);
        static_cast<QLineEdit*>(widget)->setText(QString::fromUtf8(text.GetString()));
        break;
    case Kind::Number:
        static_cast<CRangeSpinBox*>(widget)->Load(
            static_cast<int>(std::min<unsigned>(source.GetUInt(field.setting), INT_MAX)));
        break;
    case Kind::TextChoice:
        source.GetStr(field.setting, text);
        SelectOption(static_cast<QComboBox*>(widget), QString::fromUtf8(text.GetString()));
        break;
    case Kind::NumberChoice:
        SelectOption(static_cast<QComboBox*>(widget), source.GetUInt(field.setting));
        break;
    case Kind::Flag:
        static_cast<QCheckBox*>(widget)->setChecked(source.GetInt(field.setting) != 0);
        break;
    }
}

void StoreField(const KitField& field, const QWidget* widget, CConfigData& bag) {
    switch (field.kind) {
    case Kind::Text:
        bag.PutStr(field.setting,
                   static_cast<const QLineEdit*>(widget)->text().toUtf8().constData());
        break;
    case Kind::Number:
        bag.PutUInt(field.setting,
                    static_cast<unsigned>(static_cast<const QSpinBox*>(widget)->value()));
        break;
    case Kind::TextChoice:
        bag.PutStr(
            field.setting,
            static_cast<const QComboBox*>(widget)->currentData().toString().toUtf8().constData());
        break;
    case Kind::NumberChoice:
        bag.PutUInt(field.setting, static_cast<const QComboBox*>(widget)->currentData().toUInt());
        break;
    case Kind::Flag:
        bag.PutInt(field.setting, static_cast<const QCheckBox*>(widget)->isChecked() ? 1 : 0);
        break;
    }
}

// What a field shows, to tell whether the user changed it.
QVariant Shown(const KitField& field, const QWidget* widget) {
    switch (field.kind) {
    case Kind::Text:
        return static_cast<const QLineEdit*>(widget)->text();
    case Kind::Number:
        return static_cast<const QSpinBox*>(widget)->value();
    case Kind::TextChoice:
    case Kind::NumberChoice:
        return static_cast<const QComboBox*>(widget)->currentData();
    case Kind::Flag:
        return static_cast<const QCheckBox*>(widget)->isChecked();
    }
    return {};
}

int StackIndexOfType(const QString& type) {
    for (size_t i = 0; i < std::size(kTypes); ++i)
        if (type.compare(QString::fromUtf8(kTypes[i].text), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return static_cast<int>(std::size(kTypes)); // the empty page: a type without fields here
}

// Keeps the text of the latest message an interface queues: why it could not connect or read.
class CLastMessageHost final : public CIOHostBase {
  public:
    HRESULT QueueMessage(int32_t, int32_t, int32_t, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_last = text;
        return S_OK;
    }
    const std::string& Last() const { return m_last; }

  private:
    std::string m_last;
};

// A special read N3 = 4 of io into an integer; false when it fails.
bool ReadStatusFlag(IIOInterface* io, uint16_t n4, int32_t& out, HRESULT* result = nullptr) {
    const HVALUE value = hvCreate();
    IORequest request{};
    const HRESULT hr = io->ReadSpecialTag(4, n4, &request, value);
    if (result != nullptr)
        *result = hr;
    const bool ok = SUCCEEDED(hr) && hvGetInt(value, &out) != 0;
    hvRelease(value);
    return ok;
}

// Connects with the settings of bag, asks the printer for its status and closes again: one line
// for a person, the link's name first ("Ethernet 10.0.0.7:9100: ready", "...: not ready: paper
// out, head open", "...: connect failed: Connection refused").
std::string TestConnection(CConfigData& bag) {
    CLastMessageHost host;
    IIOInterface* io = nullptr;
    if (FAILED(IOCreateIOInterface2(bag, &host, &io)) || io == nullptr)
        return "The settings are not valid: the log names the setting.";
    std::string name;
    {
        const HVALUE value = hvCreate();
        IORequest request{};
        const char* text = nullptr;
        if (SUCCEEDED(io->ReadSpecialTag(3, 0, &request, value)) && hvGetString(value, &text))
            name = text;
        hvRelease(value);
    }
    std::string line;
    int32_t state = 0;
    int32_t ready = 0;
    HRESULT hr = S_OK;
    if (FAILED(io->GetState(&state)) || state != IO_STATE_CONNECTED) {
        line = host.Last().empty() ? name + ": not connected" : host.Last();
    } else if (ReadStatusFlag(io, 1, ready, &hr)) {
        if (ready != 0) {
            line = name + ": ready";
        } else {
            static const char* const kConditions[] = {"paper out",           "paused",
                                                      "head open",           "ribbon out",
                                                      "receive buffer full", "under temperature",
                                                      "over temperature",    "corrupt RAM"};
            std::string conditions;
            for (uint16_t n4 = 2; n4 <= 9; ++n4) {
                int32_t set = 0;
                if (ReadStatusFlag(io, n4, set) && set != 0)
                    conditions +=
                        (conditions.empty() ? "" : ", ") + std::string(kConditions[n4 - 2]);
            }
            line = name + ": not ready: " + conditions;
        }
    } else if (hr == E_NOTIMPL) {
        line = name + ": opened (a file answers no status)";
    } else {
        line = host.Last().empty() ? name + ": no status" : host.Last();
    }
    io->Close();
    io->Release();
    return line;
}

} // namespace

CKitSettingsTab::CKitSettingsTab(const CConfigData& bag, QWidget* parent)
    : m_pWidget(new QWidget(parent)) {
    m_pWidget->setObjectName(QStringLiteral("kitTab"));
    CConfigData standard;
    IOLoadStandardSettings(standard);

    auto* layout = new QVBoxLayout(m_pWidget);
    auto* typeForm = new QFormLayout;
    layout->addLayout(typeForm);
    auto* stack = new QStackedWidget(m_pWidget);
    stack->setObjectName(QStringLiteral("interfaceFields"));
    // No taller than its group: the stretch below takes what the tab has over.
    stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(stack);
    auto* lowerRow = new QHBoxLayout;
    layout->addLayout(lowerRow);

    struct GroupBox {
        Group group;
        const char* title;
        QFormLayout* form = nullptr;
    };
    GroupBox boxes[] = {{Group::Serial, "Serial interface"},
                        {Group::Ethernet, "Ethernet interface"},
                        {Group::File, "File interface"},
                        {Group::Connection, "Connection"},
                        {Group::Log, "Log"}};
    for (GroupBox& b : boxes) {
        auto* box = new QGroupBox(QString::fromUtf8(b.title));
        b.form = new QFormLayout(box);
        if (std::find(std::begin(kTypeGroups), std::end(kTypeGroups), b.group) !=
            std::end(kTypeGroups))
            stack->addWidget(box); // in the order of kTypes
        else
            lowerRow->addWidget(box);
    }
    stack->addWidget(new QWidget(stack));
    layout->addStretch();

    QComboBox* typeCombo = nullptr;
    for (const KitField& field : kFields) {
        QFormLayout* form = typeForm;
        for (GroupBox& b : boxes)
            if (b.group == field.group)
                form = b.form;
        QWidget* widget = MakeWidget(field, m_pWidget);
        if (field.kind == Kind::Flag)
            form->addRow(widget);
        else
            form->addRow(QString::fromUtf8(field.label), widget);
        const bool stored = bag.PropertyExists(field.setting);
        LoadField(field, widget, stored ? bag : standard);
        m_bindings.push_back({&field, widget, stored, Shown(field, widget)});
        if (field.group == Group::Type)
            typeCombo = static_cast<QComboBox*>(widget);
    }

    // The stack is as tall as the group it shows: the others are left out of its size.
    auto showFieldsOfType = [typeCombo, stack] {
        stack->setCurrentIndex(StackIndexOfType(typeCombo->currentData().toString()));
        for (int i = 0; i < stack->count(); ++i)
            stack->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == stack->currentIndex()
                                                                        ? QSizePolicy::Maximum
                                                                        : QSizePolicy::Ignored);
        stack->updateGeometry();
    };
    QObject::connect(typeCombo, &QComboBox::currentIndexChanged, stack, showFieldsOfType);
    showFieldsOfType();

    // Test: the fields as they are now, not as stored; the dialog waits for at most the
    // timeout of the connect and that of the status query.
    auto* testRow = new QHBoxLayout;
    auto* testButton = new QPushButton(QStringLiteral("Test"), m_pWidget);
    testButton->setObjectName(QStringLiteral("testConnection"));
    testButton->setToolTip(QStringLiteral("Connect with these settings and ask the printer for "
                                          "its status"));
    auto* testResult = new QLabel(m_pWidget);
    testResult->setObjectName(QStringLiteral("testResult"));
    testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    testRow->addWidget(testButton);
    testRow->addWidget(testResult, 1);
    typeForm->addRow(testRow);
    QObject::connect(testButton, &QPushButton::clicked, testResult, [this, testResult] {
        CConfigData typed;
        IOLoadStandardSettings(typed);
        for (const Binding& b : m_bindings)
            StoreField(*b.field, b.widget, typed);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        testResult->setText(QStringLiteral("Testing..."));
        testResult->repaint();
        const std::string line = TestConnection(typed);
        QApplication::restoreOverrideCursor();
        testResult->setText(QString::fromUtf8(line.c_str()));
    });
}

void CKitSettingsTab::Store(CConfigData& bag) const {
    for (const Binding& b : m_bindings) {
        // What the user left alone keeps the bag's value, kind and bytes, even where the field
        // cannot show it exactly.
        if (b.stored && Shown(*b.field, b.widget) == b.loaded)
            continue;
        StoreField(*b.field, b.widget, bag);
    }
}
