<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TForm1</name>
    <message>
        <source>QJ酒店锁接口演示程序(QJR7_CN_Demo)</source>
        <translation>QJ Hotel Lock Interface Demo (QJR7_CN_Demo)</translation>
    </message>
    <message>
        <source>获取端口</source>
        <translation>Find port</translation>
    </message>
    <message>
        <source>读客人卡</source>
        <translation>Read card</translation>
    </message>
    <message>
        <source>写客人卡</source>
        <translation>Write card</translation>
    </message>
    <message>
        <source>清客人卡</source>
        <translation>Erase card</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>通讯端口号：</source>
        <translation>Port number:</translation>
    </message>
    <message>
        <source>与卡机的连接的端口号(从1开始,1-COM1,2-COM2,3-COM3,..)</source>
        <translation>Encoder port, from 1 (1-COM1, 2-COM2, 3-COM3, ...)</translation>
    </message>
    <message>
        <source>版本号：</source>
        <translation>Lock version:</translation>
    </message>
    <message>
        <source>0-P3版，1-PA版，2-P9版</source>
        <translation>0-P3, 1-PA, 2-P9</translation>
    </message>
    <message>
        <source>终止标志：</source>
        <translation>Stop flag:</translation>
    </message>
    <message>
        <source>1 终止旧客人卡,0-不终止旧客人卡</source>
        <translation>1 stops older guest cards, 0 does not</translation>
    </message>
    <message>
        <source>房间编码：</source>
        <translation>Lock code:</translation>
    </message>
    <message>
        <source>房号门锁编码(请运行门锁接口工具[QJR7_CN_SDKTool.exe] 获取)</source>
        <translation>The room&apos;s lock code (get it with QJR7_CN_SDKTool.exe)</translation>
    </message>
    <message>
        <source>起始时间：</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>开门的有效起始时间,格式15011223表示2015年1月12日23时</source>
        <translation>Valid from, yyMMddhh (15011223 = 2015-01-12 23h)</translation>
    </message>
    <message>
        <source>时间单位：</source>
        <translation>Time unit:</translation>
    </message>
    <message>
        <source>-1-无效，0-小时，1-天，2-月，3-年</source>
        <translation>-1 none, 0 hours, 1 days, 2 months, 3 years</translation>
    </message>
    <message>
        <source>时间长度：</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>时间单位=小时或天,时间长度就为1-63,时间单位为月时，时间长度就为1-15,时间单位为年时，时间长度就为1-3</source>
        <translation>Length 1-63 for hours or days, 1-15 for months, 1-3 for years</translation>
    </message>
    <message>
        <source>卡号：</source>
        <translation>Card number:</translation>
    </message>
    <message>
        <source>唯一的开门卡卡片ID号,此ID号由接口自动完成,用户无需生成，但建议在应用程序中要管理起来</source>
        <translation>The card&apos;s unique ID, made by the library; worth keeping in your application</translation>
    </message>
    <message>
        <source>没有找到读卡机</source>
        <translation>No encoder found</translation>
    </message>
    <message>
        <source>读卡机型号不对</source>
        <translation>Wrong encoder model</translation>
    </message>
    <message>
        <source>没有找到可用的卡片</source>
        <translation>No usable card found</translation>
    </message>
    <message>
        <source>比对卡片密码错误</source>
        <translation>Card password mismatch</translation>
    </message>
    <message>
        <source>读卡失败</source>
        <translation>Reading the card failed</translation>
    </message>
    <message>
        <source>写卡失败</source>
        <translation>Writing the card failed</translation>
    </message>
    <message>
        <source>卡机错误</source>
        <translation>Encoder error</translation>
    </message>
    <message>
        <source>门锁接口授权或卡片数据错误</source>
        <translation>Interface authorization or card data error</translation>
    </message>
    <message>
        <source>门锁接口授权失败</source>
        <translation>Interface authorization failed</translation>
    </message>
    <message>
        <source>卡片数据错误</source>
        <translation>Card data error</translation>
    </message>
    <message>
        <source>这张卡不是客人开门卡</source>
        <translation>This is not a guest door card</translation>
    </message>
    <message>
        <source>这张卡是新的用户卡</source>
        <translation>This is a new blank card</translation>
    </message>
    <message>
        <source>这张卡是已退房的卡</source>
        <translation>This card is checked out</translation>
    </message>
    <message>
        <source>这张卡是已注销的卡</source>
        <translation>This card is erased</translation>
    </message>
    <message>
        <source>房号编码格式有错误</source>
        <translation>Malformed lock code</translation>
    </message>
    <message>
        <source>传入的日期时间格式错误</source>
        <translation>Malformed date and time</translation>
    </message>
    <message>
        <source>内存空间错误</source>
        <translation>Memory error</translation>
    </message>
    <message>
        <source>这张卡不是客人卡</source>
        <translation>This is not a guest card</translation>
    </message>
    <message>
        <source>时间单位错误</source>
        <translation>Wrong time unit</translation>
    </message>
    <message>
        <source>时间长度错误</source>
        <translation>Wrong time length</translation>
    </message>
    <message>
        <source>不知道的错误,错误代码:%1</source>
        <translation>Unknown error, code %1</translation>
    </message>
    <message>
        <source>端口打开成功！</source>
        <translation>Port opened.</translation>
    </message>
    <message>
        <source>端口关闭成功！</source>
        <translation>Port closed.</translation>
    </message>
    <message>
        <source>读卡成功！卡号：%1  开始时间：%2  门锁编码：%3</source>
        <translation>Card read. Card number: %1  Start: %2  Lock code: %3</translation>
    </message>
    <message>
        <source>销卡成功！</source>
        <translation>Card erased.</translation>
    </message>
    <message>
        <source>写卡成功！卡号：%1</source>
        <translation>Card written. Card number: %1</translation>
    </message>
</context>
</TS>
