// utility/level_schedule_controls.cpp
#include "utility/level_schedule_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cstdlib>

#include "utility/field_routines.h"
#include "utility/message_boxes.h"

namespace vlzt {
namespace {

// The number of alert levels: list position i is level i + 1 and bit i of a mask.
constexpr int kLevelCount = 10;
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tues", "Weds", "Thurs", "Fri", "Sat"};

}  // namespace

// Bit 0 is level 1, so mask 0x203 sets bits 0, 1 and 9 and gives "1,2,10". Bits above 9 are
// ignored, and mask 0 gives "".
std::string LevelsText(uint32_t levels) {
  std::string text;
  for (int level = 1; level <= kLevelCount; ++level) {
    if (!(levels & (1u << (level - 1)))) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(level);
  }
  return text;
}

QTime TimeFromText(const std::string& text) {
  size_t colon = text.find(':');
  if (text.empty() || colon == std::string::npos) return QTime(0, 0);
  // atoi reads only the leading digits. "08:30" gives 8 and 30, and "08:30:15" still gives minutes
  // 30. "25:00" is not a valid time and falls back to 00:00.
  int hours = std::atoi(text.substr(0, colon).c_str());
  int minutes = std::atoi(text.substr(colon + 1).c_str());
  QTime time(hours, minutes);
  return time.isValid() ? time : QTime(0, 0);
}

CLevelControls::CLevelControls(QObject* parent)
    : QObject(parent), m_Widget(new QWidget), m_List(new QListWidget), m_Clear(new QPushButton("Clear")),
      m_SelectAll(new QPushButton("Select All")) {
  m_List->setObjectName("LevelList");
  m_Clear->setObjectName("ClearButton");
  m_SelectAll->setObjectName("SelectAllButton");
  // Without auto-default the buttons cannot become the dialog's default button and take the Enter
  // key.
  m_Clear->setAutoDefault(false);
  m_SelectAll->setAutoDefault(false);
  m_List->setSelectionMode(QAbstractItemView::MultiSelection);
  for (int level = 1; level <= kLevelCount; ++level) m_List->addItem(QString("Alert Level %1").arg(level));
  m_List->setMaximumHeight(120);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_Clear);
  buttons->addWidget(m_SelectAll);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(m_Widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_List, 1);
  layout->addLayout(buttons);
  // The buttons also change the selection and so fire this connection as well, which means one
  // click can emit Changed() more than once; receivers must tolerate repeats.
  connect(m_List, &QListWidget::itemSelectionChanged, this, &CLevelControls::Changed);
  connect(m_Clear, &QPushButton::clicked, this, [this] {
    m_List->clearSelection();
    emit Changed();
  });
  connect(m_SelectAll, &QPushButton::clicked, this, [this] {
    m_List->selectAll();
    emit Changed();
  });
}

void CLevelControls::Select(uint32_t levels) {
  // Every position is set or cleared, so positions missing from `levels` are deselected.
  for (int i = 0; i < kLevelCount; ++i) m_List->item(i)->setSelected((levels & (1u << i)) != 0);
}

uint32_t CLevelControls::Selected() const {
  uint32_t levels = 0;
  for (int i = 0; i < kLevelCount; ++i)
    if (m_List->item(i)->isSelected()) levels |= 1u << i;
  return levels;
}

CScheduleControls::CScheduleControls(const QString& boxText, QObject* parent)
    : QObject(parent), m_Widget(new QWidget), m_Schedule(new QCheckBox(boxText)), m_Start(new QTimeEdit),
      m_End(new QTimeEdit) {
  m_Schedule->setObjectName("ScheduleBox");
  m_Start->setObjectName("StartTime");
  m_End->setObjectName("EndTime");
  // Both times start at 00:00, and each change of a time or a day reports Changed().
  for (QTimeEdit* time : {m_Start, m_End}) {
    time->setDisplayFormat("HH:mm");
    time->setTime(QTime(0, 0));
    connect(time, &QTimeEdit::timeChanged, this, &CScheduleControls::Changed);
  }
  auto* times = new QHBoxLayout;
  times->addWidget(m_Schedule);
  times->addWidget(m_Start);
  times->addWidget(new QLabel("and : "));
  times->addWidget(m_End);
  times->addStretch(1);
  auto* days = new QHBoxLayout;
  days->addWidget(new QLabel("On these days ..."));
  for (int day = 0; day < 7; ++day) {
    m_Days[day] = new QCheckBox(kDayNames[day]);
    m_Days[day]->setObjectName(QString("Day%1").arg(day));
    days->addWidget(m_Days[day]);
    connect(m_Days[day], &QCheckBox::toggled, this, &CScheduleControls::Changed);
  }
  days->addStretch(1);
  auto* layout = new QVBoxLayout(m_Widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(times);
  layout->addLayout(days);
  // The enablement of the times and days is updated before Changed() is emitted, so receivers see
  // the controls in their new state.
  connect(m_Schedule, &QCheckBox::toggled, this, [this] {
    ApplyScheduleRule();
    emit Changed();
  });
}

void CScheduleControls::Load(const std::string& days, const std::string& start, const std::string& end) {
  // Only the schedule box is blocked, so its handler does not run in the middle of loading;
  // ApplyScheduleRule is called at the end instead. The time edits and day boxes are not blocked
  // and can still emit Changed().
  const QSignalBlocker blockSchedule(m_Schedule);
  m_Start->setTime(TimeFromText(start));
  m_End->setTime(TimeFromText(end));
  // For example, "0100010" schedules Monday and Friday; text of any other length turns the
  // schedule off and clears every day.
  bool scheduled = days.size() == 7;
  m_Schedule->setChecked(scheduled);
  for (int day = 0; day < 7; ++day) m_Days[day]->setChecked(scheduled && days[static_cast<size_t>(day)] == '1');
  ApplyScheduleRule();
}

void CScheduleControls::ApplyScheduleRule() {
  bool on = m_Schedule->isChecked();
  m_Start->setEnabled(on);
  m_End->setEnabled(on);
  for (QCheckBox* day : m_Days) day->setEnabled(on);
}

bool CScheduleControls::Scheduled() const { return m_Schedule->isChecked(); }

std::string CScheduleControls::DaysText() const {
  std::string days;
  for (QCheckBox* day : m_Days) days += day->isChecked() ? '1' : '0';
  return days;
}

bool CScheduleControls::AnyDay() const { return DaysText().find('1') != std::string::npos; }

// The format is 24-hour with zero padding, for example 08:05.
std::string CScheduleControls::StartText() const { return m_Start->time().toString("HH:mm").toStdString(); }

std::string CScheduleControls::EndText() const { return m_End->time().toString("HH:mm").toStdString(); }

bool CheckLevelsAndSchedule(QWidget* dialog, const CLevelControls& levels, const CScheduleControls& schedule) {
  // Checks run in this order: levels, then times, then days. The times and days are checked only
  // when the schedule is on.
  if (levels.Selected() == 0) {
    ShowWarning(dialog, "Please select at least one Alert Level... ");
    FocusAndSelectField(dialog, levels.List());
    return false;
  }
  if (!schedule.Scheduled()) return true;
  // Only equal times are refused; a start after the end, such as 22:00 to 06:00, is accepted.
  if (schedule.StartTime()->time() == schedule.EndTime()->time()) {
    ShowWarning(dialog, "The Start and End Times cannot be the same... ");
    FocusAndSelectField(dialog, schedule.StartTime());
    return false;
  }
  if (!schedule.AnyDay()) {
    ShowWarning(dialog, "Please select a day... ");
    FocusAndSelectField(dialog, schedule.Day(0));
    return false;
  }
  return true;
}

}  // namespace vlzt
