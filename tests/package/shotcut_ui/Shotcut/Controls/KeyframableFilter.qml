// Stand-in for Shotcut's KeyframableFilter with the same properties and
// functions (Shotcut 22.12), reduced to what a filter form calls: values go
// straight to the filter, no simple keyframes.
import QtQuick 2.5
Item {
    property var keyframableParameters: []
    property var startValues: []
    property var middleValues: []
    property var endValues: []
    property bool blockUpdate: true
    function resetSimpleKeyframes() {}
    function initializeSimpleKeyframes() {}
    function getPosition() { return 0 }
    function isSimpleKeyframesActive() { return true }
    function updateFilter(parameter, value, button, position) {
        if (blockUpdate)
            return;
        if (keyframableParameters.indexOf(parameter) < 0)
            filter.fail("updateFilter for " + parameter + ", which is not in keyframableParameters");
        filter.set(parameter, value);
    }
    function toggleKeyframes(isEnabled, parameter, value) { filter.set(parameter, value) }
}
