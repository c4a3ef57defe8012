// placeholder
#include <QTest>
class SmallScreenTest : public QObject { Q_OBJECT };
QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
