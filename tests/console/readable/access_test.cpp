// placeholder
#include <QTest>
class AccessTest : public QObject { Q_OBJECT };
QTEST_MAIN(AccessTest)
#include "access_test.moc"
