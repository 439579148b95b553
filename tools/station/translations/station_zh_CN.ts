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
        <location filename="../StationWindow.cpp" line="75"/>
        <source>done %1, failed %2, already configured %3</source>
        <translation>完成 %1，失败 %2，已配置 %3</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="92"/>
        <source>Corvanta station</source>
        <translation>Corvanta 生产工位</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="110"/>
        <location filename="../StationWindow.cpp" line="125"/>
        <source>Plan</source>
        <translation>配置方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="113"/>
        <location filename="../StationWindow.cpp" line="115"/>
        <location filename="../StationWindow.cpp" line="153"/>
        <source>Open plan</source>
        <translation>打开方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="114"/>
        <location filename="../StationWindow.cpp" line="116"/>
        <location filename="../StationWindow.cpp" line="160"/>
        <source>Save plan</source>
        <translation>保存方案</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="126"/>
        <source>Parameter</source>
        <translation>参数</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="126"/>
        <source>Key</source>
        <translation>键</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="126"/>
        <source>Value</source>
        <translation>值</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="126"/>
        <source>Rule</source>
        <translation>规则</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="153"/>
        <location filename="../StationWindow.cpp" line="160"/>
        <source>Plans (*.json)</source>
        <translation>方案 (*.json)</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="170"/>
        <location filename="../StationWindow.cpp" line="198"/>
        <source>Lines</source>
        <translation>线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="174"/>
        <location filename="../StationWindow.cpp" line="199"/>
        <source>Port</source>
        <translation>串口</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="180"/>
        <location filename="../StationWindow.cpp" line="201"/>
        <source>Baud rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="186"/>
        <location filename="../StationWindow.cpp" line="203"/>
        <source>Parity</source>
        <translation>校验位</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="187"/>
        <source>none</source>
        <translation>无校验</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="188"/>
        <source>odd</source>
        <translation>ODD</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="189"/>
        <source>even</source>
        <translation>EVEN</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="191"/>
        <location filename="../StationWindow.cpp" line="205"/>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="193"/>
        <location filename="../StationWindow.cpp" line="194"/>
        <source>Add line</source>
        <translation>添加线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="195"/>
        <location filename="../StationWindow.cpp" line="196"/>
        <source>Remove line</source>
        <translation>删除线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="222"/>
        <source>%1 is a line already</source>
        <translation>%1 已是一条线路</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="239"/>
        <location filename="../StationWindow.cpp" line="242"/>
        <source>Record file</source>
        <translation>记录文件</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="240"/>
        <location filename="../StationWindow.cpp" line="241"/>
        <location filename="../StationWindow.cpp" line="274"/>
        <source>Choose record</source>
        <translation>选择记录</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="245"/>
        <location filename="../StationWindow.cpp" line="247"/>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="246"/>
        <location filename="../StationWindow.cpp" line="248"/>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="264"/>
        <source>This run&apos;s rows</source>
        <translation>本次记录</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="275"/>
        <source>Records (*.csv)</source>
        <translation>记录 (*.csv)</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="308"/>
        <source>bad: %1</source>
        <translation>无效：%1</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="346"/>
        <location filename="../StationWindow.cpp" line="457"/>
        <source>The plan has a bad value: it is marked</source>
        <translation>方案中有无效值，已标出</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="354"/>
        <source>%1 cannot be written: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="422"/>
        <source>unit %1: %2</source>
        <translation>第 %1 台：%2</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="429"/>
        <source>Check the unit&apos;s cable and settings, then plug it in again.</source>
        <translation>请检查该设备的连线和设置，然后重新接入。</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="432"/>
        <source>Unplug unit %1.</source>
        <translation>请拔下第 %1 台。</translation>
    </message>
    <message>
        <location filename="../StationWindow.cpp" line="461"/>
        <source>Add a line first</source>
        <translation>请先添加线路</translation>
    </message>
</context>
</TS>
