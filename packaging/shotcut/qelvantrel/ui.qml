/*
 * Qel Vantrel in Shotcut: every parameter of the frei0r module qelvantrel
 * (MLT frei0r.qelvantrel), in the module's order, taken by name.
 *
 * Numbers are shown in the effect's own units (minimum..maximum) and sent as
 * the module's 0..1; they take keyframes. Options are drop-downs sent as their
 * labels, which the module reads as text. `value` is the default as the module
 * takes it: 0..1 for a number, a label for an option; `tip` is the row's
 * tooltip, the same text as the parameter's comment in Kdenlive's form.
 */

import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    readonly property var controls: [
        { property: 'Hue', label: qsTr('Hue'), minimum: 0, maximum: 1, value: 0.7, decimals: 3, tip: qsTr("Hue of the person, 0..1 around the colour wheel; it steps on with the bars") },
        { property: 'Bg Hue', label: qsTr('Bg Hue'), minimum: 0, maximum: 1, value: 0.02, decimals: 3, tip: qsTr("Hue of the background, 0..1 around the colour wheel") },
        { property: 'Cycle', label: qsTr('Cycle'), minimum: 0, maximum: 3, value: 0.1, decimals: 2, tip: qsTr("Hue step per bar") },
        { property: 'Glitter', label: qsTr('Glitter'), minimum: 0, maximum: 1, value: 0.5, decimals: 3, tip: qsTr("White glitter on the bright parts") },
        { property: 'Lines', label: qsTr('Lines'), minimum: 0, maximum: 1, value: 0.6, decimals: 3, tip: qsTr("Strength of the scanlines and flashing rows") },
        { property: 'Keep', label: qsTr('Keep'), minimum: 0, maximum: 1, value: 0.2, decimals: 3, tip: qsTr("How much of the input shows in the repainted person") },
        { property: 'Background', label: qsTr('Background'), minimum: 0, maximum: 1, value: 0, decimals: 3, tip: qsTr("Opacity of the background around the person (0: transparent)") },
        { property: 'Volume 3D', label: qsTr('Volume 3D'), minimum: 0, maximum: 1, value: 0, decimals: 3, tip: qsTr("Volume shading of the result") },
        { property: 'Mix', label: qsTr('Mix'), minimum: 0, maximum: 1, value: 1, decimals: 3, tip: qsTr("Mix of the effect with the input (0: the input)") },
        { property: 'Motion Mode', label: qsTr('Motion Mode'), options: ['No Motion', 'Motion'], value: 'No Motion', tip: qsTr("Motion: the effect only where the picture moves, the input elsewhere") },
        { property: 'Motion', label: qsTr('Motion'), minimum: 0, maximum: 1, value: 1, decimals: 3, tip: qsTr("Strength of the Motion mode") },
        { property: 'Motion Sens', label: qsTr('Motion Sens'), minimum: 0, maximum: 1, value: 0.6, decimals: 3, tip: qsTr("How small a change counts as motion") },
        { property: 'Motion Decay', label: qsTr('Motion Decay'), minimum: 0, maximum: 0.99, value: 0.929293, decimals: 3, tip: qsTr("Length of the trail behind moving parts") },
        { property: 'Studio 3D', label: qsTr('Studio 3D'), minimum: 0, maximum: 1, value: 0, decimals: 3, tip: qsTr("Studio 3D look") },
        { property: 'Debris', label: qsTr('Debris'), minimum: 0, maximum: 1, value: 0.35, decimals: 3, tip: qsTr("Amount of debris breaking off the moving person (Scope Person, a Material)") },
        { property: 'Collide', label: qsTr('Collide'), minimum: 0, maximum: 1, value: 1, decimals: 3, tip: qsTr("Debris bouncing off the body and the frame sides") },
        { property: 'Ground', label: qsTr('Ground'), minimum: 0, maximum: 1, value: 1, decimals: 3, tip: qsTr("Debris bouncing off the floor") },
        { property: 'Material', label: qsTr('Material'), options: ['None', 'Auto', 'Fragment', 'Solid', 'Leaf Paper', 'Water', 'Viscous', 'Gas Fire', 'Light', 'Sparks', 'Sand Dust', 'Digital'], value: 'None', tip: qsTr("How debris moves and looks (None: no debris)") },
        { property: 'Edge Smooth', label: qsTr('Edge Smooth'), minimum: 0, maximum: 1, value: 0.8, decimals: 3, tip: qsTr("Smoothing of the person outline") },
        { property: 'Inertia', label: qsTr('Inertia'), minimum: 0, maximum: 2, value: 0.5, decimals: 2, tip: qsTr("The effect lags, overshoots and settles with the body (0: off)") },
        { property: 'Scope', label: qsTr('Scope'), options: ['Full Frame', 'Person'], value: 'Full Frame', tip: qsTr("Where the effect applies: the whole frame, or the person only. The person is the input's alpha (or a luma key, see Mask Source): on a clip without alpha, such as a camera clip, set Mask to Auto") },
        { property: 'Mask Source', label: qsTr('Mask Source'), options: ['Alpha (Mattix)', 'Luma Key'], value: 'Alpha (Mattix)', tip: qsTr("Where the person comes from: the input's alpha (which Mask Auto fills) or a luma key") },
        { property: 'Luma Key', label: qsTr('Luma Key'), minimum: 0, maximum: 1, value: 0.12, decimals: 3, tip: qsTr("Threshold of the luma key") },
        { property: 'Render Scale', label: qsTr('Render Scale'), options: ['Auto', 'Full', '75%', '50%'], value: 'Auto', tip: qsTr("Resolution the effect renders at") },
        { property: 'BPM', label: qsTr('BPM'), minimum: 0, maximum: 1000, value: 0.12, decimals: 0, suffix: ' BPM', tip: qsTr("Tempo of the bar clock the hue steps with") },
        { property: 'Mask', label: qsTr('Mask'), options: ['None', 'Auto'], value: 'None', tip: qsTr("Auto: find the person with the Qel Matte plugin (its person network, joined with the empty scene of a static camera learnt over the first 1-2 s); what Scope Person needs on a clip without alpha") }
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
                row.rowSlider.value = shown(c, filter.getDouble(c.property, position));
                row.rowKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(c.property) > 0;
            } else {
                row.rowCombo.currentIndex = Math.max(0, c.options.indexOf(filter.get(c.property)));
            }
        }
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i = 0; i < rows.count; i++) {
            if (controls[i].options === undefined)
                rows.itemAt(i).rowSlider.enabled = enabled;
        }
    }

    function updateSimpleKeyframes() {
        for (var i = 0; i < rows.count; i++) {
            var c = controls[i];
            if (c.options === undefined)
                updateFilter(c.property, sent(c, rows.itemAt(i).rowSlider.value), rows.itemAt(i).rowKeyframesButton, null);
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

            // The row's controls, for setControls and the tests. Named so that
            // no name Shotcut gives its forms (filter, producer, keyframes,
            // parameters, metadata, application) is hidden from the controls
            // inside the row: its KeyframesButton calls Shotcut's `keyframes`.
            RowLayout {
                property alias rowSlider: slider
                property alias rowCombo: combo
                property alias rowKeyframesButton: keyframesButton
                readonly property var c: modelData

                Label {
                    text: c.label
                    Layout.preferredWidth: 110
                    horizontalAlignment: Text.AlignRight

                    Shotcut.HoverTip {
                        text: c.tip
                    }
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
