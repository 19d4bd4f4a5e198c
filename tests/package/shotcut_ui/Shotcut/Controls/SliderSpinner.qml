import QtQuick 2.12
Item {
    property real value: 0
    property real minimumValue: 0
    property real maximumValue: 100
    property int decimals: 0
    property real stepSize: 1
    property string suffix: ''
    implicitWidth: 100; implicitHeight: 20
}
