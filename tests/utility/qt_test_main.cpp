// The entry of the utility's test programs: one QApplication, on the offscreen platform
// unless another is asked for, around all tests of the program. It is made only when tests
// run, so listing them needs no window system.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { m_App = std::make_unique<QApplication>(m_Argc, m_Argv); }
  void TearDown() override { m_App.reset(); }

 private:
  int m_Argc = 1;
  char m_Name[16] = "utility_test";
  char* m_Argv[2] = {m_Name, nullptr};
  std::unique_ptr<QApplication> m_App;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::AddGlobalTestEnvironment(new QtEnvironment);
  return RUN_ALL_TESTS();
}
