<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TBaseItemsFrm</name>
    <message>
        <source>基本设置</source>
        <translation>Basic Settings</translation>
    </message>
    <message>
        <source>门卡起始时间的提前量:</source>
        <translation>Minutes a card starts earlier:</translation>
    </message>
    <message>
        <source>门卡结束时间的延迟量:</source>
        <translation>Minutes a card ends later:</translation>
    </message>
    <message>
        <source>启用本地数据库记录上一次发卡时间:</source>
        <translation>Keep last check-in locally:</translation>
    </message>
    <message>
        <source>1启用，0不启用</source>
        <translation>1 on, 0 off</translation>
    </message>
    <message>
        <source>启用本地数据库记录发卡记录:</source>
        <translation>Keep issued cards locally:</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>请重新启动程序,以启用设置的参数！</source>
        <translation>Restart the program for the new settings to take effect.</translation>
    </message>
</context>
<context>
    <name>TMDBClearFrm</name>
    <message>
        <source>数据库清空</source>
        <translation>Empty Database</translation>
    </message>
    <message>
        <source>清空Client数据库</source>
        <translation>Empty Client database</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Client.mdb数据清空</source>
        <translation>Client.mdb has been emptied.</translation>
    </message>
</context>
<context>
    <name>TToolFrm</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>数据库</source>
        <translation>Database</translation>
    </message>
</context>
</TS>
