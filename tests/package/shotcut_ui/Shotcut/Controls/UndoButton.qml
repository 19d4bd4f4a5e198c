import QtQuick 2.12
Item { signal clicked(); implicitWidth: 20; implicitHeight: 20 }
