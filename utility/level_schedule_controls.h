// utility/level_schedule_controls.h
// The controls the contact dialog and the Alert Engine entry dialog share: the alert level
// list with "Clear" and "Select All", and the notify schedule (a check box, two times and
// the seven days), with the texts the registry keeps them in.
#pragma once
#include <QObject>
#include <QTime>
#include <cstdint>
#include <string>

class QCheckBox;
class QGridLayout;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QWidget;

namespace vlzt {

// "1,2,10": the set levels of an alert level mask in ascending order, joined by commas.
std::string LevelsText(uint32_t levels);

// A stored time "HH:MM": the hours before the colon, the minutes after it; 00:00 when the
// text is empty or not a time.
QTime TimeFromText(const std::string& text);

// The level list and its two buttons. Every change calls `changed`.
class CLevelControls : public QObject {
  Q_OBJECT

 public:
  explicit CLevelControls(QObject* parent = nullptr);

  QListWidget* List() const { return m_List; }
  QPushButton* ClearButton() const { return m_Clear; }
  QPushButton* SelectAllButton() const { return m_SelectAll; }
  // The list with its buttons beside it, laid out as the dialogs show them.
  QWidget* Widget() const { return m_Widget; }

  // Selects exactly the levels whose bits are set in `levels`.
  void Select(uint32_t levels);
  // The mask of the selected positions (0 when none is selected).
  uint32_t Selected() const;

 signals:
  void Changed();

 private:
  QWidget* m_Widget;
  QListWidget* m_List;
  QPushButton* m_Clear;
  QPushButton* m_SelectAll;
};

// The schedule box, the two times and the day boxes, Sunday first. The box enables the
// times and the days. Every change emits Changed().
class CScheduleControls : public QObject {
  Q_OBJECT

 public:
  // `boxText` is the text beside the schedule box ("Notify between these times ...").
  CScheduleControls(const QString& boxText, QObject* parent = nullptr);

  QCheckBox* ScheduleBox() const { return m_Schedule; }
  QTimeEdit* StartTime() const { return m_Start; }
  QTimeEdit* EndTime() const { return m_End; }
  QCheckBox* Day(int day) const { return m_Days[day]; }
  // The controls laid out as the dialogs show them.
  QWidget* Widget() const { return m_Widget; }

  // Loads a stored schedule: on exactly when `days` has 7 characters, then one day per '1'.
  // The times are shown either way.
  void Load(const std::string& days, const std::string& start, const std::string& end);
  // Enables or disables the times and days as the schedule box says.
  void ApplyScheduleRule();

  bool Scheduled() const;
  // "0100010": '1' for each ticked day, Sunday first.
  std::string DaysText() const;
  bool AnyDay() const;
  // The times as "%H:%M".
  std::string StartText() const;
  std::string EndText() const;

 signals:
  void Changed();

 private:
  QWidget* m_Widget;
  QCheckBox* m_Schedule;
  QTimeEdit* m_Start;
  QTimeEdit* m_End;
  QCheckBox* m_Days[7];
};

// The checks both dialogs make before they take their values: at least one level, and a
// schedule with two different times and a day. Shows the first fault found, focuses its
// control and returns false; true when all is well.
bool CheckLevelsAndSchedule(QWidget* dialog, const CLevelControls& levels, const CScheduleControls& schedule);

}  // namespace vlzt
