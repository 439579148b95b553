<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>StateWord</name>
    <message>
        <location filename="../StationRun.cpp" line="19"/>
        <source>waiting</source>
        <translation>等待</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="20"/>
        <source>waiting for its port</source>
        <translation>等待串口</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="21"/>
        <source>writing</source>
        <translation>写入中</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="22"/>
        <source>verifying</source>
        <translation>校验中</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="23"/>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="24"/>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <location filename="../StationRun.cpp" line="25"/>
        <source>already configured</source>
        <translation>已配置</translation>
    </message>
</context>
<context>
    <name>corvanta::station::StationWindow</name>
    <message>
        <location filename="../StationWindow.cpp" line="77"/>
        <source>done %1, failed %2, already configured %3</source>
        <translation>完成 %1，失败 %2，已配置 %3</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="94"/>
        <source>a whole number from 0 to %1</source>
        <translation>0 到 %1 的整数</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="100"/>
        <source>one of %1</source>
        <translation>以下之一：%1</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="119"/>
        <source>Corvanta station</source>
        <translation>Corvanta 生产工位</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="138"/>
        <location filename="../StationWindow.cpp" line="153"/>
        <source>Plan</source>
        <translation>配置方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="141"/>
        <location filename="../StationWindow.cpp" line="143"/>
        <location filename="../StationWindow.cpp" line="181"/>
        <source>Open plan</source>
        <translation>打开方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="142"/>
        <location filename="../StationWindow.cpp" line="144"/>
        <location filename="../StationWindow.cpp" line="188"/>
        <source>Save plan</source>
        <translation>保存方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="154"/>
        <source>Parameter</source>
        <translation>参数</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="154"/>
        <source>Key</source>
        <translation>键</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="154"/>
        <source>Value</source>
        <translation>值</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="154"/>
        <source>Rule</source>
        <translation>规则</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="181"/>
        <location filename="../StationWindow.cpp" line="188"/>
        <source>Plans (*.json)</source>
        <translation>方案 (*.json)</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="198"/>
        <location filename="../StationWindow.cpp" line="226"/>
        <source>Lines</source>
        <translation>线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="202"/>
        <location filename="../StationWindow.cpp" line="227"/>
        <source>Port</source>
        <translation>串口</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="208"/>
        <location filename="../StationWindow.cpp" line="229"/>
        <source>Baud rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="214"/>
        <location filename="../StationWindow.cpp" line="231"/>
        <source>Parity</source>
        <translation>校验位</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="215"/>
        <source>none</source>
        <translation>无校验</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="216"/>
        <source>odd</source>
        <translation>ODD</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="217"/>
        <source>even</source>
        <translation>EVEN</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="219"/>
        <location filename="../StationWindow.cpp" line="233"/>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="221"/>
        <location filename="../StationWindow.cpp" line="222"/>
        <source>Add line</source>
        <translation>添加线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="223"/>
        <location filename="../StationWindow.cpp" line="224"/>
        <source>Remove line</source>
        <translation>删除线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="250"/>
        <source>%1 is a line already</source>
        <translation>%1 已是一条线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="267"/>
        <location filename="../StationWindow.cpp" line="270"/>
        <source>Record file</source>
        <translation>记录文件</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="268"/>
        <location filename="../StationWindow.cpp" line="269"/>
        <location filename="../StationWindow.cpp" line="305"/>
        <source>Choose record</source>
        <translation>选择记录</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="273"/>
        <location filename="../StationWindow.cpp" line="275"/>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="274"/>
        <location filename="../StationWindow.cpp" line="276"/>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="295"/>
        <source>This run&apos;s rows</source>
        <translation>本次记录</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="306"/>
        <source>Records (*.csv)</source>
        <translation>记录 (*.csv)</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="339"/>
        <source>bad: it must be %1</source>
        <translation>无效：应为%1</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="378"/>
        <location filename="../StationWindow.cpp" line="493"/>
        <source>The plan has a bad value: it is marked</source>
        <translation>方案中有无效值，已标出</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="386"/>
        <source>%1 cannot be written: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="457"/>
        <source>unit %1: %2</source>
        <translation>第 %1 台：%2</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="464"/>
        <source>Check the unit&apos;s cable and settings, then plug it in again.</source>
        <translation>请检查该设备的连线和设置，然后重新接入。</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="467"/>
        <source>Unplug unit %1.</source>
        <translation>请拔下第 %1 台。</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="497"/>
        <source>Add a line first</source>
        <translation>请先添加线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="276"/>
        <source>Serial numbers</source>
        <translation>序列号</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="454"/>
        <source>Serial number</source>
        <translation>序列号</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="495"/>
        <source>Scan unit %1's serial number.</source>
        <translation>请扫描第 %1 台的序列号。</translation>
    </message>
</context>
</TS>
