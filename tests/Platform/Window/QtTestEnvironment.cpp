// Gives every test of a GUI test program one QApplication (on the offscreen platform that ctest
// sets) and deletes what the windows left for deferred deletion before it goes.
#include <gtest/gtest.h>
#include <QApplication>

namespace {

class QtEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "q5_gui_tests";
            static char* argv[] = {name, nullptr};
            m_app = new QApplication(argc, argv);
        }
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete m_app;
        m_app = nullptr;
    }

  private:
    QApplication* m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
