/*
 * Qel Vantrel in Shotcut: every parameter of the frei0r module qelvantrel
 * (MLT frei0r.qelvantrel), in the module's order, taken by name.
 *
 * Numbers are shown in the effect's own units (minimum..maximum) and sent as
 * the module's 0..1; they take keyframes. Options are drop-downs sent as their
 * labels, which the module reads as text. `value` is the default as the module
 * takes it: 0..1 for a number, a label for an option.
 */

import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    readonly property var controls: [
        { property: 'Hue', label: qsTr('Hue'), minimum: 0, maximum: 1, value: 0.7, decimals: 3 },
        { property: 'Bg Hue', label: qsTr('Bg Hue'), minimum: 0, maximum: 1, value: 0.02, decimals: 3 },
        { property: 'Cycle', label: qsTr('Cycle'), minimum: 0, maximum: 3, value: 0.1, decimals: 2 },
        { property: 'Glitter', label: qsTr('Glitter'), minimum: 0, maximum: 1, value: 0.5, decimals: 3 },
        { property: 'Lines', label: qsTr('Lines'), minimum: 0, maximum: 1, value: 0.6, decimals: 3 },
        { property: 'Keep', label: qsTr('Keep'), minimum: 0, maximum: 1, value: 0.2, decimals: 3 },
        { property: 'Background', label: qsTr('Background'), minimum: 0, maximum: 1, value: 0, decimals: 3 },
        { property: 'Volume 3D', label: qsTr('Volume 3D'), minimum: 0, maximum: 1, value: 0, decimals: 3 },
        { property: 'Mix', label: qsTr('Mix'), minimum: 0, maximum: 1, value: 1, decimals: 3 },
        { property: 'Motion Mode', label: qsTr('Motion Mode'), options: ['No Motion', 'Motion'], value: 'No Motion' },
        { property: 'Motion', label: qsTr('Motion'), minimum: 0, maximum: 1, value: 1, decimals: 3 },
        { property: 'Motion Sens', label: qsTr('Motion Sens'), minimum: 0, maximum: 1, value: 0.6, decimals: 3 },
        { property: 'Motion Decay', label: qsTr('Motion Decay'), minimum: 0, maximum: 0.99, value: 0.929293, decimals: 3 },
        { property: 'Studio 3D', label: qsTr('Studio 3D'), minimum: 0, maximum: 1, value: 0, decimals: 3 },
        { property: 'Debris', label: qsTr('Debris'), minimum: 0, maximum: 1, value: 0.35, decimals: 3 },
        { property: 'Collide', label: qsTr('Collide'), minimum: 0, maximum: 1, value: 1, decimals: 3 },
        { property: 'Ground', label: qsTr('Ground'), minimum: 0, maximum: 1, value: 1, decimals: 3 },
        { property: 'Material', label: qsTr('Material'), options: ['None', 'Auto', 'Fragment', 'Solid', 'Leaf Paper', 'Water', 'Viscous', 'Gas Fire', 'Light', 'Sparks', 'Sand Dust', 'Digital'], value: 'None' },
        { property: 'Edge Smooth', label: qsTr('Edge Smooth'), minimum: 0, maximum: 1, value: 0.8, decimals: 3 },
        { property: 'Inertia', label: qsTr('Inertia'), minimum: 0, maximum: 2, value: 0.5, decimals: 2 },
        { property: 'Scope', label: qsTr('Scope'), options: ['Full Frame', 'Person'], value: 'Full Frame' },
        { property: 'Mask Source', label: qsTr('Mask Source'), options: ['Alpha (Mattix)', 'Luma Key'], value: 'Alpha (Mattix)' },
        { property: 'Luma Key', label: qsTr('Luma Key'), minimum: 0, maximum: 1, value: 0.12, decimals: 3 },
        { property: 'Render Scale', label: qsTr('Render Scale'), options: ['Auto', 'Full', '75%', '50%'], value: 'Auto' },
        { property: 'BPM', label: qsTr('BPM'), minimum: 0, maximum: 1000, value: 0.12, decimals: 0, suffix: ' BPM' },
        { property: 'Mask', label: qsTr('Mask'), options: ['None', 'Auto'], value: 'None' }
    ]
    readonly property var numbers: controls.filter(function (c) {
        return c.options === undefined;
    })

    // The slider's value for the module's 0..1 and back.
    function shown(c, x) {
        return c.minimum + x * (c.maximum - c.minimum);
    }

    function sent(c, v) {
        return (v - c.minimum) / (c.maximum - c.minimum);
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        for (var i = 0; i < rows.count; i++) {
            var row = rows.itemAt(i);
            var c = controls[i];
            if (c.options === undefined) {
                row.slider.value = shown(c, filter.getDouble(c.property, position));
                row.keyframes.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(c.property) > 0;
            } else {
                row.combo.currentIndex = Math.max(0, c.options.indexOf(filter.get(c.property)));
            }
        }
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i = 0; i < rows.count; i++) {
            if (controls[i].options === undefined)
                rows.itemAt(i).slider.enabled = enabled;
        }
    }

    function updateSimpleKeyframes() {
        for (var i = 0; i < rows.count; i++) {
            var c = controls[i];
            if (c.options === undefined)
                updateFilter(c.property, sent(c, rows.itemAt(i).slider.value), rows.itemAt(i).keyframes, null);
        }
    }

    keyframableParameters: numbers.map(function (c) {
        return c.property;
    })
    startValues: numbers.map(function (c) {
        return c.value;
    })
    middleValues: numbers.map(function (c) {
        return c.value;
    })
    endValues: numbers.map(function (c) {
        return c.value;
    })
    width: 420
    height: 40 + 32 * controls.length
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < controls.length; i++)
                filter.set(controls[i].property, controls[i].value);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Label {
                text: qsTr('Preset')
                Layout.preferredWidth: 110
                horizontalAlignment: Text.AlignRight
            }

            Shotcut.Preset {
                id: preset

                parameters: controls.map(function (c) {
                    return c.property;
                })
                Layout.fillWidth: true
                onBeforePresetLoaded: {
                    resetSimpleKeyframes();
                }
                onPresetSelected: {
                    setControls();
                    initializeSimpleKeyframes();
                }
            }
        }

        Repeater {
            id: rows

            model: controls

            RowLayout {
                property alias slider: slider
                property alias combo: combo
                property alias keyframes: keyframesButton
                readonly property var c: modelData

                Label {
                    text: c.label
                    Layout.preferredWidth: 110
                    horizontalAlignment: Text.AlignRight
                }

                Shotcut.SliderSpinner {
                    id: slider

                    visible: c.options === undefined
                    Layout.fillWidth: true
                    minimumValue: visible ? c.minimum : 0
                    maximumValue: visible ? c.maximum : 1
                    decimals: visible ? c.decimals : 0
                    stepSize: Math.pow(10, -decimals)
                    suffix: c.suffix === undefined ? '' : c.suffix
                    onValueChanged: {
                        if (visible)
                            updateFilter(c.property, sent(c, value), keyframesButton, getPosition());
                    }
                }

                Shotcut.ComboBox {
                    id: combo

                    visible: c.options !== undefined
                    Layout.fillWidth: true
                    model: visible ? c.options : []
                    onActivated: {
                        enabled = false;
                        filter.set(c.property, c.options[index]);
                        enabled = true;
                    }
                }

                Shotcut.UndoButton {
                    onClicked: {
                        if (c.options === undefined)
                            slider.value = shown(c, c.value);
                        else {
                            combo.currentIndex = c.options.indexOf(c.value);
                            filter.set(c.property, c.value);
                        }
                    }
                }

                Shotcut.KeyframesButton {
                    id: keyframesButton

                    opacity: c.options === undefined ? 1 : 0
                    enabled: c.options === undefined
                    onToggled: {
                        enableControls(true);
                        toggleKeyframes(checked, c.property, sent(c, slider.value));
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
