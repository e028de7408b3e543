// utility/tavish_monitor_sheet.cpp
#include "utility/tavish_monitor_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/clock.h"
#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/programs.h"
#include "utility/property_page.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// The service buttons: 25 x 23 pixels, top edge 30 and bottom edge 7 pixels above the
// bottom of the sheet, left edges 6, 37 and 68 pixels from its left side.
constexpr int kServiceButtonWidth = 25;
// The sheet buttons get this same fixed height in SheetButton, so the OK row and the service
// buttons share one band at the bottom of the sheet.
constexpr int kServiceButtonHeight = 23;
// Measured up from the bottom edge; the layout's bottom margin of 30 - 23 = 7 pixels puts the OK
// row on the same band as the service buttons.
constexpr int kServiceButtonTop = 30;
// The constructor reserves 68 + 25 = 93 pixels at the left of the button row, so the sheet buttons
// never slide under the third service button.
constexpr int kServiceButtonLefts[] = {6, 37, 68};

constexpr const char* kStartCaption = "Start...";
constexpr const char* kStopCaption = "Stop...";

// The caption is only the accessible name and tooltip, and OnStartStop reads the accessible name
// back as the button's current state. Auto-default is off so Enter still goes to OK.
QPushButton* IconButton(QWidget* parent, const char* caption, const char* name, const QIcon& icon) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setAccessibleName(caption);
  button->setToolTip(caption);
  button->setAutoDefault(false);
  return button;
}

QPushButton* SheetButton(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setFixedHeight(kServiceButtonHeight);
  button->setMinimumWidth(75);
  return button;
}

// An empty server gives the local-machine title; otherwise at most kPathSize characters of the
// server name are shown.
std::string SheetTitle(const std::string& server) {
  if (server.empty()) return "Velmora Tavish Configuration Utility - Local Machine";
  return "Velmora Tavish Configuration Utility on " + server.substr(0, kPathSize);
}

}  // namespace

// The controller gets the same server string as the sheet. The status timer is connected here but
// only started by OnInitDialog.
CTavishMonitorSheet::CTavishMonitorSheet(const std::string& serverName, QWidget* parent)
    : QDialog(parent), m_ServerName(serverName), m_Tabs(new QTabWidget) {
  m_Controller.SetMachineName(serverName);
  setObjectName("CTavishMonitorSheet");
  setWindowTitle(QString::fromStdString(SheetTitle(serverName)));
  setWindowIcon(ApplicationIcon());

  m_Tabs->setMinimumSize(560, 420);
  m_Tabs->setUsesScrollButtons(false);
  m_OK = SheetButton("OK", "OKButton");
  m_Cancel = SheetButton("Cancel", "CancelButton");
  m_Apply = SheetButton("&Apply", "ApplyButton");
  m_Help = SheetButton("Help", "HelpButton");
  m_OK->setDefault(true);
  m_Apply->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  // Empty room for the three service buttons, which sit outside the layout.
  buttons->addSpacing(kServiceButtonLefts[2] + kServiceButtonWidth);
  buttons->addStretch(1);
  for (QPushButton* b : {m_OK, m_Cancel, m_Apply, m_Help}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 7, 7, kServiceButtonTop - kServiceButtonHeight);
  layout->setSpacing(7);
  layout->addWidget(m_Tabs, 1);
  layout->addLayout(buttons);

  // Children of the sheet but not in any layout; PlaceServiceButtons positions them by hand.
  m_Reports = IconButton(this, "Reports...", "ReportsButton", ReportsIcon());
  m_StartStop = IconButton(this, kStartCaption, "StartStopButton", StartIcon());
  m_DisplayLog = IconButton(this, "Display Log File...", "DisplayLogButton", LogFileIcon());

  connect(m_OK, &QPushButton::clicked, this, &CTavishMonitorSheet::OnOK);
  connect(m_Cancel, &QPushButton::clicked, this, &CTavishMonitorSheet::reject);
  connect(m_Apply, &QPushButton::clicked, this, &CTavishMonitorSheet::OnApplyNow);
  connect(m_Help, &QPushButton::clicked, this, &CTavishMonitorSheet::OnHelp);
  connect(m_Reports, &QPushButton::clicked, this, &CTavishMonitorSheet::OnReports);
  connect(m_StartStop, &QPushButton::clicked, this, &CTavishMonitorSheet::OnStartStop);
  connect(m_DisplayLog, &QPushButton::clicked, this, &CTavishMonitorSheet::OnDisplayLog);
  connect(m_Tabs, &QTabWidget::currentChanged, this, &CTavishMonitorSheet::OnTabChanged);
  connect(&m_StatusTimer, &QTimer::timeout, this, &CTavishMonitorSheet::OnStatusTimer);
  auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
  connect(f1, &QShortcut::activated, this, &CTavishMonitorSheet::OnHelp);
}

CTavishMonitorSheet::~CTavishMonitorSheet() { m_StatusTimer.stop(); }

// The blocker keeps addTab from emitting currentChanged, so OnTabChanged does not activate a page
// before the sheet is shown. The page's window is only made later, by SetActivePage.
void CTavishMonitorSheet::AddPage(CTavishPropertyPage* page) {
  page->m_Sheet = this;
  m_Pages.push_back(page);
  QSignalBlocker block(m_Tabs);
  m_Tabs->addTab(page, PageIcon(page->PageIndex()), page->Title());
}

// m_ActiveIndex starts at 0, so this is the first page until SetActivePage moves it; with no pages
// it is null.
CTavishPropertyPage* CTavishMonitorSheet::ActivePage() const {
  return m_Pages.empty() ? nullptr : m_Pages[static_cast<size_t>(m_ActiveIndex)];
}

// Out-of-range indexes are refused. Reselecting a page that already has a window returns true
// without a second OnSetActive. The leaving page is only asked (OnKillActive) when it has a window
// and really is being left. On the first call from OnInitDialog, index 0 equals m_ActiveIndex but
// page 0 has no window yet, so it is created and activated.
bool CTavishMonitorSheet::SetActivePage(int index) {
  if (index < 0 || index >= PageCount()) return false;
  if (index == m_ActiveIndex && Page(index)->HasWindow()) return true;
  if (Page(m_ActiveIndex)->HasWindow() && index != m_ActiveIndex && !Page(m_ActiveIndex)->OnKillActive())
    return false;
  CTavishPropertyPage* page = Page(index);
  page->CreatePageWindow();
  {
    // Blocked so that moving the bar here does not re-enter OnTabChanged.
    QSignalBlocker block(m_Tabs);
    m_Tabs->setCurrentIndex(index);
  }
  // Updated before OnSetActive, so the page already counts as the active one while it sets itself
  // up.
  m_ActiveIndex = index;
  page->OnSetActive();
  return true;
}

void CTavishMonitorSheet::OnTabChanged(int index) {
  // The tab bar has moved already; the active page decides whether it may be left, so the
  // bar goes back until it has agreed.
  {
    QSignalBlocker block(m_Tabs);
    m_Tabs->setCurrentIndex(m_ActiveIndex);
  }
  SetActivePage(index);
}

QPushButton* CTavishMonitorSheet::ServiceButton(Command command) const {
  switch (command) {
    case kReportsCommand:
      return m_Reports;
    case kDisplayLogCommand:
      return m_DisplayLog;
    case kStartStopCommand:
      return m_StartStop;
  }
  // A value outside the three commands gives null.
  return nullptr;
}

bool CTavishMonitorSheet::IsApplyEnabled() const { return m_Apply->isEnabled(); }

// Apply is enabled while any page reports changes; with no pages it is disabled.
void CTavishMonitorSheet::PageModified() {
  bool any = false;
  for (CTavishPropertyPage* page : m_Pages) any = any || page->IsModified();
  m_Apply->setEnabled(any);
}

// Pages that were never shown have no window and are not asked, so they cannot hold back the
// closing step.
bool CTavishMonitorSheet::HasHigherPage(int pageIndex) const {
  for (CTavishPropertyPage* page : m_Pages)
    if (page->HasWindow() && page->QueryPageOrder(pageIndex)) return true;
  return false;
}

// It stops as soon as any windowed page's QueryPageOrder(pageIndex) is true, or when no page is
// modified. So the time-stamp and restart happen once, from one page's OnOK.
void CTavishMonitorSheet::ApplyClosingStep(CTavishPropertyPage& page) {
  if (HasHigherPage(page.PageIndex()) || !IsApplyEnabled()) return;
  std::string stamp = FormatUpdateTime(platform::LocalTime(platform::CurrentTime()));
  int rc = vlZTREG_WriteString(kProductKey, "LastConfigUpdateTime", stamp);
  // A failed write is only logged as a warning; the restart question still follows.
  if (rc != 0)
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, "CTavishMonitorSheet::ApplyClosingStep", "si",
                    "Warning: Unable to Set the registry value - LastConfigUpdateTime, error ", rc);
  bool restart = false;
  // The page's own answer wins; only when it has none is the stored StartAutomatically flag used.
  // The flag starts at 0 and 0 is passed as the default.
  if (std::optional<bool> own = page.RestartAutomatically()) {
    restart = *own;
  } else {
    int32_t flag = 0;
    vlZTREG_ReadFlag(kProductKey, "StartAutomatically", &flag, 0);
    restart = flag != 0;
  }
  // With the flag set it restarts without asking; otherwise "No" skips the restart. The result of
  // RestartServer is not used here.
  if (restart || AskYesNo(this,
                          "In order to apply any changes made, the Tavish Monitor service must be restarted.\n\n"
                          "Would you like to restart the Tavish Monitor now ...?",
                          "Apply Changes Now"))
    m_Controller.RestartServer();
  // The Start/Stop button catches up at the next status tick.
}

// A running timer takes the new period at once; otherwise the value is used when OnInitDialog
// starts the timer.
void CTavishMonitorSheet::SetStatusInterval(int milliseconds) {
  m_StatusInterval = milliseconds;
  if (m_StatusTimer.isActive()) m_StatusTimer.start(milliseconds);
}

std::string CTavishMonitorSheet::ReportsAddress(const std::string& server, int32_t port) {
  std::string host = server;
  if (host.empty()) host = "localhost";
  else if (host.rfind("\\\\", 0) == 0) host = host.substr(2);
  return "http://" + host + ":" + std::to_string(port);
}

std::string CTavishMonitorSheet::FormatUpdateTime(const std::tm& local) {
  // The month is named in English whatever the user's locale: the value is read back by
  // programs, not only by people.
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  // A month outside 0..11, such as tm_mon 13, is written as "January" rather than indexing past
  // the table. tm_year counts from 1900.
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "January";
  char text[64];
  std::snprintf(text, sizeof text, "%s %02d, %04d %02d:%02d:%02d", month, local.tm_mday, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// It asks only when Apply is enabled; answering "No" keeps the sheet open with its changes.
void CTavishMonitorSheet::reject() {
  if (IsApplyEnabled() &&
      !AskYesNo(this, "Are you sure you wish to cancel any changes made...\n", "Cancel Changes Now"))
    return;
  QDialog::reject();
}

// Both accept and reject end here, so no status tick runs on a closing sheet.
void CTavishMonitorSheet::done(int result) {
  m_StatusTimer.stop();
  QDialog::done(result);
}

void CTavishMonitorSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // OnInitDialog runs once, on the first show, after the caller has added the pages.
  if (!m_Initialised) {
    m_Initialised = true;
    OnInitDialog();
  }
}

void CTavishMonitorSheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The service buttons are anchored to the bottom edge, so they move with every resize.
  PlaceServiceButtons();
}

void CTavishMonitorSheet::PlaceServiceButtons() {
  QPushButton* order[] = {m_Reports, m_StartStop, m_DisplayLog};
  // For example, with a height of 500 the top is 470 and the bottom 493, which is 7 pixels above
  // the edge.
  for (int i = 0; i < 3; ++i)
    order[i]->setGeometry(kServiceButtonLefts[i], height() - kServiceButtonTop, kServiceButtonWidth,
                          kServiceButtonHeight);
}

void CTavishMonitorSheet::OnInitDialog() {
  if (!m_Pages.empty()) SetActivePage(0);
  PlaceServiceButtons();
  // With any server name given, Display Log stays disabled for the life of the sheet.
  if (!m_ServerName.empty()) m_DisplayLog->setEnabled(false);
  // The real state is shown at once instead of after the first 20-second tick.
  ShowServiceState(m_Controller.IsServerRunning());
  m_OK->setFocus(Qt::OtherFocusReason);
  m_StatusTimer.start(m_StatusInterval);
}

void CTavishMonitorSheet::ShowServiceState(bool running) {
  // The caption doubles as the state that OnStartStop reads. Reports is enabled only while the
  // service runs.
  const char* caption = running ? kStopCaption : kStartCaption;
  m_StartStop->setIcon(running ? StopIcon() : StartIcon());
  m_StartStop->setAccessibleName(caption);
  m_StartStop->setToolTip(caption);
  m_Reports->setEnabled(running);
}

bool CTavishMonitorSheet::ApplyPages() {
  // A refusal by the active page stops both OK and Apply before any page applies. Pages never
  // shown are skipped.
  if (CTavishPropertyPage* active = ActivePage(); active && !active->OnKillActive()) return false;
  for (CTavishPropertyPage* page : m_Pages)
    if (page->HasWindow()) page->OnApply();
  return true;
}

void CTavishMonitorSheet::OnOK() {
  if (!ApplyPages()) return;
  accept();
}

void CTavishMonitorSheet::OnApplyNow() {
  if (!ApplyPages()) return;
  // Marks are cleared directly, and PageModified then disables Apply.
  for (CTavishPropertyPage* page : m_Pages) page->m_Modified = false;
  PageModified();
}

void CTavishMonitorSheet::OnHelp() {
  if (CTavishPropertyPage* page = ActivePage()) page->OnHelp();
}

void CTavishMonitorSheet::OnReports() {
  int32_t port = 0;
  // A failed read leaves port 0 in the address.
  if (vlZTREG_ReadNumber(kProductKey, "HTTPListenPortNo", &port) != 0) port = 0;
  OpenAddress(ReportsAddress(m_ServerName, port));
}

void CTavishMonitorSheet::OnStartStop() {
  // The caption tells what the user asked for, and the fresh query tells what is needed. When the
  // service is already in the asked-for state, only the display is corrected. A failed start or
  // stop leaves the button as it was.
  bool running = m_Controller.IsServerRunning();
  if (m_StartStop->accessibleName() == kStopCaption) {
    if (!running) ShowServiceState(false);
    else if (m_Controller.StopServer() == 1) ShowServiceState(false);
  } else {
    if (running) ShowServiceState(true);
    else if (m_Controller.StartServer() == 1) ShowServiceState(true);
  }
}

void CTavishMonitorSheet::OnDisplayLog() {
  std::string dataDirectory;
  // Returns silently when the data directory cannot be read; only a failure to open the file is
  // logged.
  if (vlZTREG_ReadString(kProductKey, "DataDirectory", dataDirectory, kPathSize) != 0) return;
  std::string file = platform::JoinPath(dataDirectory, "AlertLog.txt");
  if (!OpenDocument(file))
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, "CTavishMonitorSheet::OnDisplayLog", "ss",
                    "Unable to open the alert log ", file);
}

void CTavishMonitorSheet::OnStatusTimer() {
  // The tick is skipped while a start, stop or restart is under way, so the button is not flipped
  // in the middle of it.
  if (m_Controller.IsBusy()) return;
  ShowServiceState(m_Controller.IsServerRunning());
}

}  // namespace vlzt
