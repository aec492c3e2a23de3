#include "config_dialog_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "io_catalog.h"
#include "io_host_base.h"
#include "iointerface.h"
#include "ostrel.h"
#include "tessel.h"

namespace {

enum class Kind {
    Text,         // QLineEdit, PutStr
    Number,       // QSpinBox over the setting's range in IOGetSettingRanges, PutUInt
    TextChoice,   // QComboBox of texts, PutStr
    NumberChoice, // QComboBox of codes, PutUInt
    Rate,         // QComboBox of the rates of IOGetSerialBaudrates, PutUInt
    Flag,         // QCheckBox, PutInt 0 or 1
};

// Says which form a field lands in. Type has no group box of its own; its field goes into the form
// at the top of the tab.
enum class Group { Type, Serial, Ethernet, File, Connection, Log };

// One combo box entry: the label is what the user sees, while text or code, depending on the
// field's kind, becomes the item data that is compared and stored.
struct Option {
    const char* label;
    const char* text; // TextChoice
    unsigned code;    // NumberChoice
};

// The position here is also the page number in the stack of interface fields, which
// StackIndexOfType relies on.
constexpr Option kTypes[] = {
    {"Serial", "Serial", 0}, {"Ethernet", "Ethernet", 0}, {"File", "File", 0}};
// The fields each interface type shows, in the order of kTypes.
constexpr Group kTypeGroups[] = {Group::Serial, Group::Ethernet, Group::File};
// Checks the lengths only. The matching order of kTypes, kTypeGroups and the group boxes in the
// constructor has to be kept by hand.
static_assert(std::size(kTypes) == std::size(kTypeGroups));

constexpr Option kDataBits[] = {
    {"5", nullptr, 5}, {"6", nullptr, 6}, {"7", nullptr, 7}, {"8", nullptr, 8}};
// The codes of the Windows DCB, which the serial interface reads.
constexpr Option kParities[] = {{"None", nullptr, 0},
                                {"Odd", nullptr, 1},
                                {"Even", nullptr, 2},
                                {"Mark", nullptr, 3},
                                {"Space", nullptr, 4}};
// The code is not the number of bits: one stop bit is stored as 0, and 1 means one and a half.
constexpr Option kStopBits[] = {
    {"One", nullptr, 0}, {"One and a half", nullptr, 1}, {"Two", nullptr, 2}};

} // namespace

struct KitField {
    const char* setting;
    const char* label;
    Kind kind;
    Group group;
    std::span<const Option> options = {}; // TextChoice, NumberChoice
};

namespace {

constexpr KitField kFields[] = {
    {"IO.Type", "Interface type", Kind::TextChoice, Group::Type, kTypes},
    {"IO.Serial.Port", "Port number", Kind::Number, Group::Serial},
    {"IO.Serial.Device", "Device (empty: from the port number)", Kind::Text, Group::Serial},
    {"IO.Serial.Baudrate", "Baud rate", Kind::Rate, Group::Serial},
    {"IO.Serial.DataBits", "Data bits", Kind::NumberChoice, Group::Serial, kDataBits},
    {"IO.Serial.Parity", "Parity", Kind::NumberChoice, Group::Serial, kParities},
    {"IO.Serial.StopBits", "Stop bits", Kind::NumberChoice, Group::Serial, kStopBits},
    {"IO.Ethernet.Host", "Host", Kind::Text, Group::Ethernet},
    {"IO.Ethernet.Port", "Port", Kind::Number, Group::Ethernet},
    {"IO.File.Path", "File or device", Kind::Text, Group::File},
    {"IO.TimeoutMs", "Timeout (ms)", Kind::Number, Group::Connection},
    {"IO.RecoverPeriodSec", "Reconnect period (s)", Kind::Number, Group::Connection},
    {"IO.StartOffline", "Start off-line", Kind::Flag, Group::Connection},
    {"IO.Status.MaxAgeMs", "Status kept for (ms)", Kind::Number, Group::Connection},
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
        QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
            m_typed = text;
            m_refused = !hasAcceptableInput();
        });
    }

    // The loaded value; the range widens to hold it, for it alone.
    void Load(int value) {
        m_stored = value;
        setRange(std::min(m_minimum, value), std::max(m_maximum, value));
        setValue(value);
        m_refused = false;
    }

    // The base class accepts the whole widened range, so this narrows it again. With limits 1 to
    // 256 and 300 loaded, 300 is acceptable but 280 is invalid. A number that is too small is only
    // intermediate, because further digits may still bring it into range.
    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(input, pos);
        if (state != QValidator::Acceptable)
            return state;
        const int value = valueFromText(input);
        if ((value < m_minimum || value > m_maximum) && value != m_stored)
            return value < m_minimum ? QValidator::Intermediate : QValidator::Invalid;
        return state;
    }

    // Whether the user's latest edit is text the field could not take (out of the range, or no
    // number): Qt puts the previous value back when the field loses the focus or is hidden,
    // but OK and Test must not take that value for what was typed.
    bool Refused() const { return m_refused; }
    const QString& Typed() const { return m_typed; }
    // Shows the refused text again, selected, in the field that has the focus.
    void ShowRefused() {
        if (!m_refused)
            return;
        lineEdit()->setText(m_typed);
        lineEdit()->selectAll();
    }

    void stepBy(int steps) override {
        m_refused = false;
        const long long next =
            static_cast<long long>(value()) + static_cast<long long>(steps) * singleStep();
        setValue(static_cast<int>(std::clamp<long long>(next, m_minimum, m_maximum)));
    }

  private:
    int m_minimum;
    int m_maximum;
    int m_stored = 0;
    bool m_refused = false;
    QString m_typed;
};

// The range the interfaces accept for a number field, within what a spin box holds.
std::pair<int, int> RangeOf(const char* setting) {
    for (const IOSettingRange* r = IOGetSettingRanges(); r->name != nullptr; ++r)
        if (std::strcmp(r->name, setting) == 0)
            return {static_cast<int>(std::clamp<int64_t>(r->min, INT_MIN, INT_MAX)),
                    static_cast<int>(std::clamp<int64_t>(r->max, INT_MIN, INT_MAX))};
    return {0, INT_MAX};
}

QWidget* MakeWidget(const KitField& field, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (field.kind) {
    case Kind::Text:
        widget = new QLineEdit(parent);
        break;
    case Kind::Number: {
        const auto [minimum, maximum] = RangeOf(field.setting);
        widget = new CRangeSpinBox(minimum, maximum, parent);
        break;
    }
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
    case Kind::Rate: {
        auto* combo = new QComboBox(parent);
        for (const int32_t* rate = IOGetSerialBaudrates(); *rate != 0; ++rate)
            combo->addItem(QString::number(*rate), QVariant(static_cast<unsigned>(*rate)));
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
    // The search is exact and case-sensitive, so a stored "serial" does not match "Serial" and
    // becomes an entry of its own. StackIndexOfType ignores case and still shows the serial fields
    // for it.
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
    case Kind::Rate:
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
    case Kind::Rate:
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
    case Kind::Rate:
        return static_cast<const QComboBox*>(widget)->currentData();
    case Kind::Flag:
        return static_cast<const QCheckBox*>(widget)->isChecked();
    }
    return {};
}

// Turns a type's text into its page in the stack: "ethernet" gives 1, and a text that is not in
// kTypes gives 3.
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
        // A longer message is cut to 511 characters plus the terminator, which vsnprintf always
        // writes.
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
    // The raw result is passed out so that the caller can tell a link that gives no replies
    // (E_NOTIMPL) from a read that failed.
    const HRESULT hr = io->ReadSpecialTag(4, n4, &request, value);
    if (result != nullptr)
        *result = hr;
    // When the read fails, out is not touched, so callers set it to 0 beforehand.
    const bool ok = SUCCEEDED(hr) && hvGetInt(value, &out) != 0;
    hvRelease(value);
    return ok;
}

// The File interface's path as Test finds it, without creating or changing anything: opened
// as the interface opens it but without O_CREAT, and closed again unwritten. O_NONBLOCK: a
// FIFO without a reader answers at once, and a printer that takes no data does not hold the
// test.
std::string ProbeFile(const std::string& path) {
    const std::string name = "File " + path;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return name + ": opened (a file answers no status)";
    }
    const int err = errno;
    if (err != ENOENT)
        return name + ": open failed: " + std::strerror(err);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return name + ": cannot be created: " + std::strerror(errno);
    return name + ": does not exist yet; the first label creates it";
}

// Connects with the settings of bag, asks the printer for its status and closes again: one line
// for a person, the link's name first ("Ethernet 10.0.0.7:9100: ready", "...: not ready: paper
// out, head open", "...: connect failed: Connection refused"). Settings the interfaces refuse
// are named as the log would name them. Runs on a thread of its own.
std::string TestConnection(CConfigData& bag) {
    std::string why;
    if (FAILED(IOCheckInterfaceSettings(bag, nullptr, &why)))
        return "The settings are not valid: " + why;
    CString type;
    bag.GetStr("IO.Type", type);
    if (type.CompareNoCase("File") == 0) {
        CString path;
        bag.GetStr("IO.File.Path", path);
        return ProbeFile(path.str());
    }
    CLastMessageHost host;
    IIOInterface* io = nullptr;
    if (FAILED(IOCreateIOInterface2(bag, &host, &io)) || io == nullptr)
        return "The interface could not be created: " +
               (host.Last().empty() ? std::string("out of memory") : host.Last());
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

std::string Quoted(const QString& text) {
    // Built up in place: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string + "\"".
    std::string quoted(1, '"');
    quoted += text.toStdString();
    quoted += '"';
    return quoted;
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
    auto* testRow = new QHBoxLayout;
    layout->addLayout(testRow);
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

    // Test, after the fields it uses: the fields as they are now, not as stored, on a thread of
    // its own. The dialog stays usable meanwhile; Cancel stops waiting for the answer.
    m_pTestButton = new QPushButton(QStringLiteral("Test"), m_pWidget);
    m_pTestButton->setObjectName(QStringLiteral("testConnection"));
    m_pTestButton->setToolTip(QStringLiteral("Connect with these settings and ask the printer "
                                             "for its status"));
    m_pBusy = new QProgressBar(m_pWidget);
    m_pBusy->setObjectName(QStringLiteral("testBusy"));
    m_pBusy->setRange(0, 0); // moves without a known end
    m_pBusy->setTextVisible(false);
    m_pBusy->setMaximumWidth(m_pTestButton->sizeHint().width() * 2);
    m_pCancelButton = new QPushButton(QStringLiteral("Cancel"), m_pWidget);
    m_pCancelButton->setObjectName(QStringLiteral("testCancel"));
    m_pCancelButton->setToolTip(QStringLiteral("Stop waiting for the answer of this test"));
    m_pResult = new QLabel(m_pWidget);
    m_pResult->setObjectName(QStringLiteral("testResult"));
    m_pResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long answer takes more lines, never more width: the label asks for none of its own, and
    // a word longer than the line is cut (its tool tip shows it whole).
    m_pResult->setWordWrap(true);
    m_pResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    testRow->addWidget(m_pTestButton, 0, Qt::AlignTop);
    testRow->addWidget(m_pBusy, 0, Qt::AlignTop);
    testRow->addWidget(m_pCancelButton, 0, Qt::AlignTop);
    testRow->addWidget(m_pResult, 1);
    ShowTesting(false);
    QObject::connect(m_pTestButton, &QPushButton::clicked, m_pWidget, [this] { StartTest(); });
    QObject::connect(m_pCancelButton, &QPushButton::clicked, m_pWidget, [this] { CancelTest(); });
}

CKitSettingsTab::~CKitSettingsTab() {
    // A test still running finishes on its own thread; its answer finds no tab.
    if (m_test)
        m_test->tab = nullptr;
}

void CKitSettingsTab::ShowTesting(bool testing) {
    m_pTestButton->setEnabled(!testing);
    m_pBusy->setVisible(testing);
    m_pCancelButton->setVisible(testing);
}

void CKitSettingsTab::StartTest() {
    if (m_test)
        return;
    if (const auto typed = CheckTyped()) {
        m_pResult->setText(QString::fromUtf8(typed->text.c_str()));
        m_pResult->setToolTip(m_pResult->text());
        return;
    }
    auto typed = std::make_shared<CConfigData>();
    IOLoadStandardSettings(*typed);
    for (const Binding& b : m_bindings)
        StoreField(*b.field, b.widget, *typed);
    auto run = std::make_shared<TestRun>();
    run->tab = this;
    // The answer comes back through the application object, which outlives every dialog: the
    // run tells whether the tab that asked still waits for it.
    std::thread([run, typed] {
        std::string line;
        try {
            line = TestConnection(*typed);
        } catch (...) {
            line = "The test ended with an exception";
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [run, line] {
                    if (run->tab != nullptr)
                        run->tab->ShowTestResult(run, line);
                },
                Qt::QueuedConnection);
    }).detach();
    m_test = std::move(run);
    m_pResult->setText(QStringLiteral("Testing..."));
    m_pResult->setToolTip({});
    ShowTesting(true);
}

void CKitSettingsTab::CancelTest() {
    if (!m_test)
        return;
    m_test->tab = nullptr;
    m_test.reset();
    ShowTesting(false);
    m_pResult->setText(QStringLiteral("Test cancelled"));
    m_pResult->setToolTip({});
    m_pTestButton->setFocus(Qt::OtherFocusReason);
}

void CKitSettingsTab::ShowTestResult(const std::shared_ptr<TestRun>& run, const std::string& line) {
    if (run != m_test)
        return;
    m_test->tab = nullptr;
    m_test.reset();
    const QString text = QString::fromUtf8(line.c_str());
    m_pResult->setText(text);
    m_pResult->setToolTip(text);
    const bool hadFocus = m_pCancelButton->hasFocus();
    ShowTesting(false);
    if (hadFocus)
        m_pTestButton->setFocus(Qt::OtherFocusReason);
}

void CKitSettingsTab::Focus(QWidget* field) {
    field->setFocus(Qt::OtherFocusReason);
    if (auto* spin = dynamic_cast<CRangeSpinBox*>(field))
        spin->ShowRefused();
}

bool CKitSettingsTab::InUse(const Binding& b) const {
    if (b.field->group != Group::Serial && b.field->group != Group::Ethernet &&
        b.field->group != Group::File)
        return true;
    for (const Binding& type : m_bindings)
        if (type.field->group == Group::Type) {
            const int index = StackIndexOfType(
                static_cast<const QComboBox*>(type.widget)->currentData().toString());
            return index < static_cast<int>(std::size(kTypeGroups)) &&
                   kTypeGroups[index] == b.field->group;
        }
    return false;
}

std::optional<CKitSettingsTab::Refusal> CKitSettingsTab::CheckTyped() const {
    // What the user typed into a number field and the field has not taken: outside its range,
    // or no number at all.
    for (const Binding& b : m_bindings) {
        if (b.field->kind != Kind::Number || !InUse(b))
            continue;
        const auto* spin = static_cast<const CRangeSpinBox*>(b.widget);
        if (!spin->Refused())
            continue;
        const auto [minimum, maximum] = RangeOf(b.field->setting);
        return Refusal{b.widget, "The field " + Quoted(QString::fromUtf8(b.field->label)) +
                                     " cannot take " + Quoted(spin->Typed().trimmed()) +
                                     ": the driver takes a whole number from " +
                                     std::to_string(minimum) + " to " + std::to_string(maximum) +
                                     "."};
    }
    return std::nullopt;
}

std::optional<CKitSettingsTab::Refusal> CKitSettingsTab::Check(const CConfigData& bag) const {
    if (auto typed = CheckTyped())
        return typed;
    CConfigData result = bag;
    Store(result);
    std::string setting, why;
    if (SUCCEEDED(IOCheckInterfaceSettings(result, &setting, &why)))
        return std::nullopt;
    const Binding* refused = nullptr;
    for (const Binding& b : m_bindings)
        if (QString::fromUtf8(b.field->setting)
                .compare(QString::fromUtf8(setting.c_str()), Qt::CaseInsensitive) == 0)
            refused = &b;
    if (refused == nullptr)
        return Refusal{nullptr, "The driver refuses these settings: " + why + "."};
    return Refusal{refused->widget, "The field " +
                                        Quoted(QString::fromUtf8(refused->field->label)) +
                                        " holds a value the driver refuses: " + why + "."};
}

// Covers the fields of all interface types, including those on hidden pages, so edits made before
// switching the type are stored as well.
void CKitSettingsTab::Store(CConfigData& bag) const {
    for (const Binding& b : m_bindings) {
        // What the user left alone keeps the bag's value, kind and bytes, even where the field
        // cannot show it exactly.
        if (b.stored && Shown(*b.field, b.widget) == b.loaded)
            continue;
        // Also reached for an untouched field whose setting the bag lacked: the standard value it
        // shows is then written into the bag. A stored baud rate changed from 9600 to 19200 is
        // written, but one changed back to 9600 is skipped.
        StoreField(*b.field, b.widget, bag);
    }
}
