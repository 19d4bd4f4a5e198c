import QtQuick 2.12
Item { property bool checked: false; signal toggled(); implicitWidth: 20; implicitHeight: 20 }
