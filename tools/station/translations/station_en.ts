<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The register map's captions and items in English; kept by hand, as they are not in the program's sources. -->
<TS version="2.1" language="en">
<context>
    <name>Parameters</name>
    <message>
        <source>通讯地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>通讯波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>通讯协议</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>计圈模式</source>
        <translation>Turn counting</translation>
    </message>
    <message>
        <source>循环模式</source>
        <translation>Cycle mode</translation>
    </message>
    <message>
        <source>旋转方向</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>每圈分辨率</source>
        <translation>Resolution per turn</translation>
    </message>
    <message>
        <source>DAC分辨率</source>
        <translation>DAC resolution</translation>
    </message>
    <message>
        <source>电流上限</source>
        <translation>Current upper limit</translation>
    </message>
    <message>
        <source>电流下限</source>
        <translation>Current lower limit</translation>
    </message>
    <message>
        <source>循环值</source>
        <translation>Cycle value</translation>
    </message>
    <message>
        <source>往复值</source>
        <translation>Reciprocation value</translation>
    </message>
    <message>
        <source>上限位置</source>
        <translation>Upper limit position</translation>
    </message>
    <message>
        <source>下限位置</source>
        <translation>Lower limit position</translation>
    </message>
    <message>
        <source>置位</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>当前位置</source>
        <translation>Position</translation>
    </message>
</context>
<context>
    <name>Items</name>
    <message>
        <source>无校验</source>
        <translation>none</translation>
    </message>
    <message>
        <source>主动</source>
        <translation>active</translation>
    </message>
    <message>
        <source>被动</source>
        <translation>passive</translation>
    </message>
    <message>
        <source>单圈</source>
        <translation>single-turn</translation>
    </message>
    <message>
        <source>多圈</source>
        <translation>multi-turn</translation>
    </message>
    <message>
        <source>往复</source>
        <translation>reciprocating</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>cyclic</translation>
    </message>
    <message>
        <source>顺时针</source>
        <translation>clockwise</translation>
    </message>
    <message>
        <source>逆时针</source>
        <translation>counter-clockwise</translation>
    </message>
    <message>
        <source>12位</source>
        <translation>12-bit</translation>
    </message>
    <message>
        <source>16位</source>
        <translation>16-bit</translation>
    </message>
</context>
</TS>
