#pragma once
#include "state/control.h"
#include "state/list_field.h"
#include "state/value_fields.h"

namespace kestrin::state {

// The data behind every control of MainWindow, AuthWindow and
// OwnerBindWindow that anything but the window itself reads or writes, each
// field named as its control.
// Workers read and write these fields; the windows only show them.
// The lines logEdit keeps: about a day of a busy run, more than anyone
// scrolls back, while a run of weeks stays the same size.
inline constexpr std::size_t kLogLinesKept = 5000;

class WindowState {
    ControlRegistry registry_;  // first: every field below registers in it
    using K = ControlKind;

public:
    // The body runs after all the fields are built, so it can change any of them whatever their
    // place in the class.
    WindowState();
    // The registry hands out pointers to this object's own fields; a member-by-member copy would
    // leave the new object listing the old one's controls.
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // The list and the pointers in it are good only while this WindowState lives.
    const std::vector<Control*>& Controls() const { return registry_.All(); }
    Control* Find(const std::string& name) const { return registry_.Find(name); }

    // Window-wide
    TextField statusBar{registry_, "statusBar", K::StatusBar};
    // With no period given, a timer starts at 0 and so is stopped until SetPeriodMs gives it
    // another value; postingTimer and authPollTimer start the same way.
    TimerField refreshTokenTimer{registry_, "refreshTokenTimer"};

    // "  基础设置  "
    PictureField qrCodePicture{registry_, "qrCodePicture"};
    ButtonField helpLink{registry_, "helpLink", K::Hyperlink};
    // Starts without items or a text of its own, so Text() is empty until items are set and one is
    // selected.
    ComboField pidCombo{registry_, "pidCombo"};
    ButtonField authorizeButton{registry_, "authorizeButton"};
    ButtonField refreshPidsButton{registry_, "refreshPidsButton"};
    TextField authStatusLabel{registry_, "authStatusLabel", K::Label};
    // Cells are addressed by column index, hidden columns included: 编号 is 2 and PID is 3.
    // Inserting or moving a column shifts the indexes that SetCell callers must use.
    ListField wechatGroupList{registry_, "wechatGroupList", K::CheckListView,
                              {{"序号", 40}, {"群名称", 150}, {"编号", 0}, {"PID", 60}}};
    // Has its own items and selection: filling or selecting in pidCombo does nothing here.
    ComboField groupPidCombo{registry_, "groupPidCombo"};
    ButtonField bindGroupPidButton{registry_, "bindGroupPidButton"};
    CheckField groupsFromMessagesCheck{registry_, "groupsFromMessagesCheck", K::CheckBox, false};
    ButtonField addGuideGroupsButton{registry_, "addGuideGroupsButton"};
    ButtonField addPostingGroupsButton{registry_, "addPostingGroupsButton"};
    // Here the hidden uin is column 1 and PID column 2, while wechatGroupList has its hidden
    // column at 2 and PID at 3, so a row can't be copied across cell for cell.
    ListField postingGroupList{registry_, "postingGroupList", K::ListView,
                               {{"群名称", 150}, {"uin", 0}, {"PID", 50}}};
    ListField guideGroupList{registry_, "guideGroupList", K::ListView,
                             {{"群名称", 150}, {"uin", 0}, {"PID", 50}}};
    // Built like any other field and then hidden by the constructor, as promoBrowser is.
    BrowserField noticeBrowser{registry_, "noticeBrowser"};
    BrowserField promoBrowser{registry_, "promoBrowser"};

    // "  导购设置  "
    CheckField friendGuideCheck{registry_, "friendGuideCheck", K::CheckBox, false};
    CheckField guideWithImageCheck{registry_, "guideWithImageCheck", K::CheckBox, true};
    CheckField wechatLinkCheck{registry_, "wechatLinkCheck", K::CheckBox, true};
    // A TextField takes any text, so a reader must be ready for an empty or non-numeric value even
    // though the default is a number.
    TextField guideResultCountEdit{registry_, "guideResultCountEdit", K::Edit, "1"};
    CheckField guideCmsLinkCheck{registry_, "guideCmsLinkCheck", K::CheckBox, false};
    TextField guideFooterTemplateEdit{
        registry_, "guideFooterTemplateEdit", K::MultiLineEdit,
        "————————————————\r\n没有您喜欢的商品？更多{关键词}商品点击查看{链接}"};
    // Its built-in default comes from the configuration (TuringApiKey).
    TextField turingKeyEdit{registry_, "turingKeyEdit", K::Edit};
    CheckField enableTuringCheck{registry_, "enableTuringCheck", K::CheckBox, true};
    ButtonField turingSignupButton{registry_, "turingSignupButton"};
    // One keyword to a line, three at the start. Lines end in CRLF, so splitting at "\n" alone
    // would leave a "\r" on the first two.
    TextField buyKeywordsEdit{registry_, "buyKeywordsEdit", K::MultiLineEdit, "买\r\n我要\r\n我想要"};
    // The adjacent literals join into one string, so each line of the menu needs its own \r\n; a
    // missing one would run two lines together.
    TextField menuTextEdit{registry_, "menuTextEdit", K::MultiLineEdit,
                           "您可以与我互动\r\n发送例如：广州天气等哦！\r\n——————————————\r\n"
                           "您想购买商品可以直接发送\r\n买+你要想要的，例如：买衣服\r\n"
                           "或者直接分享拼多多的商品地址给我哦！\r\n——————————————\r\n"
                           "当您购买商品后想获取红包\r\n请发送红包+上订单号，例如：红包123"};
    TextField rebateNoAmountTemplateEdit{registry_, "rebateNoAmountTemplateEdit", K::MultiLineEdit,
                                         "无领取金额\r\n订单状态：{订单状态}"};
    TextField rebateSuccessTemplateEdit{
        registry_, "rebateSuccessTemplateEdit", K::MultiLineEdit,
        "恭喜您！您的订单{订单号}绑定成功\r\n获得红包{红包}元\r\n获取密码:{密码}\r\n"
        "请牢记密码联系管理员QQ：XXXX 获取红包。"};
    ButtonField saveGuidePageButton{registry_, "saveGuidePageButton"};

    // "  返利设置  "
    CheckField enableRebateCheck{registry_, "enableRebateCheck", K::CheckBox, true};
    TextField rebateRatioEdit{registry_, "rebateRatioEdit", K::Edit, "20"};
    TextField maxRebateEdit{registry_, "maxRebateEdit", K::Edit, "20"};
    // Separated by an ASCII comma on a single line, unlike buyKeywordsEdit, which has one entry to
    // a line, though both are multi-line boxes.
    TextField validOrderStatusesEdit{registry_, "validOrderStatusesEdit", K::MultiLineEdit, "已结算,确认收货"};
    TextField agentPercentEdit{registry_, "agentPercentEdit", K::Edit, "80"};
    TextField agentQueryStartDateEdit{registry_, "agentQueryStartDateEdit", K::Edit, "2018-05-01"};
    // Starts with the same wording as guideCouponTemplateEdit, but each field holds its own copy,
    // so editing the posting text leaves the guide text alone. The two no-coupon templates are
    // paired in the same way.
    TextField postCouponTemplateEdit{registry_, "postCouponTemplateEdit", K::MultiLineEdit,
                                     kCouponTemplate};
    TextField postNoCouponTemplateEdit{registry_, "postNoCouponTemplateEdit", K::MultiLineEdit,
                                       kNoCouponTemplate};
    TextField guideCouponTemplateEdit{registry_, "guideCouponTemplateEdit", K::MultiLineEdit,
                                      kCouponTemplate};
    TextField guideNoCouponTemplateEdit{registry_, "guideNoCouponTemplateEdit", K::MultiLineEdit,
                                        kNoCouponTemplate};
    // The third guide reply, for when nothing was found at all; its default has no slots to fill.
    TextField guideNothingTemplateEdit{
        registry_, "guideNothingTemplateEdit", K::MultiLineEdit,
        "抱歉！没有找到相关的优惠券\r\n您可以发送买+关键词，我会为您推荐实惠的产品哦。"};
    ButtonField saveRebatePageButton{registry_, "saveRebatePageButton"};
    // Lists the template variables for the user to read. {随机表情} is offered here although neither
    // built-in goods template uses it. The text is separate from those templates, so a variable
    // added or renamed elsewhere must be changed here by hand.
    TextField templateVariablesEdit{registry_, "templateVariablesEdit", K::ReadOnlyMultiLineEdit,
                                    "{商品名称}，{原价}，{券价格}，\r\n{券后价格}，{商品链接}，{红包}，{随机表情}"};

    // "  发单列表  "
    TimerField postingTimer{registry_, "postingTimer"};
    TextField goodsIntervalEdit{registry_, "goodsIntervalEdit", K::Edit, "600"};
    TextField groupIntervalEdit{registry_, "groupIntervalEdit", K::Edit, "3"};
    CheckField modeImageTextRadio{registry_, "modeImageTextRadio", K::RadioButton, true};
    CheckField modeTextRadio{registry_, "modeTextRadio", K::RadioButton, false};
    CheckField modeQrImageRadio{registry_, "modeQrImageRadio", K::RadioButton, false};
    CheckField modeQrImageTextRadio{registry_, "modeQrImageTextRadio", K::RadioButton, false};
    ButtonField startPostingButton{registry_, "startPostingButton"};
    ButtonField stopPostingButton{registry_, "stopPostingButton"};  // hidden at start
    ListField postingGoodsList{registry_, "postingGoodsList", K::ListView,
                               {{"商品名称", 120}, {"拼团价", 70}, {"佣金比例", 70}, {"优惠券", 70},
                                {"商品销量", 70}, {"优惠券剩余", 100}, {"当前状态", 80},
                                {"商品地址", 0}, {"商品图片", 0}},
                               /*dataColumns: goods_sign, search_id*/ 2};
    // Each of the four filters is a check box with a limit beside it. All start off, and a limit
    // keeps its text while its box is unchecked, so a filled limit alone doesn't mean that the
    // filter is on.
    CheckField filterPromotionRateCheck{registry_, "filterPromotionRateCheck", K::CheckBox, false};
    TextField minPromotionRateEdit{registry_, "minPromotionRateEdit", K::Edit, "20"};
    CheckField filterPriceCheck{registry_, "filterPriceCheck", K::CheckBox, false};
    TextField minPriceAfterCouponEdit{registry_, "minPriceAfterCouponEdit", K::Edit, "1"};
    CheckField filterSoldQuantityCheck{registry_, "filterSoldQuantityCheck", K::CheckBox, false};
    TextField minSoldQuantityEdit{registry_, "minSoldQuantityEdit", K::Edit, "99"};
    CheckField filterCouponRemainCheck{registry_, "filterCouponRemainCheck", K::CheckBox, false};
    TextField minCouponRemainEdit{registry_, "minCouponRemainEdit", K::Edit, "99"};
    ButtonField applyFiltersButton{registry_, "applyFiltersButton"};
    ButtonField saveFiltersButton{registry_, "saveFiltersButton"};

    // "  商品采集  "
    ComboField categoryCombo{registry_, "categoryCombo", "全部",
                             {{"精选", 0}, {"水果", 1}, {"美食", 2}, {"内衣", 3},
                              {"母婴", 4}, {"百货", 5}, {"服饰", 6}, {"鞋包", 7},
                              {"电器", 8}, {"男装", 9}, {"家装", 10}, {"美妆", 11},
                              {"家纺", 12}, {"手机", 13}, {"运动", 14}, {"汽车", 15}}};
    TextField keywordEdit{registry_, "keywordEdit", K::Edit};
    ButtonField searchButton{registry_, "searchButton"};
    ButtonField hotListButton{registry_, "hotListButton"};
    ListField collectedGoodsList{registry_, "collectedGoodsList", K::ListView,
                                 {{"商品名称", 120}, {"拼团价", 70}, {"佣金比例", 70}, {"优惠券", 70},
                                  {"商品销量", 70}, {"优惠券剩余", 100}, {"商品地址", 0},
                                  {"商品图片", 0}},
                                 /*dataColumns: goods_sign, search_id*/ 2};
    ButtonField prevPageButton{registry_, "prevPageButton"};
    ButtonField nextPageButton{registry_, "nextPageButton"};
    PictureField goodsPicture{registry_, "goodsPicture"};
    TextField goodsInfoEdit{registry_, "goodsInfoEdit", K::MultiLineEdit};

    // "  订单查询  "
    ComboField queryPidCombo{registry_, "queryPidCombo", "全部推广位"};
    // Both query dates are built empty, unlike agentQueryStartDateEdit, so a reader may find no
    // date here until something fills them in.
    TextField queryStartDateEdit{registry_, "queryStartDateEdit", K::Edit};
    TextField queryEndDateEdit{registry_, "queryEndDateEdit", K::Edit};
    ButtonField orderQueryButton{registry_, "orderQueryButton"};
    TextField orderSummaryLabel{registry_, "orderSummaryLabel", K::Label};
    // The one list here without a hidden column: whatever is stored in a row is also on show.
    ListField orderStatsList{registry_, "orderStatsList", K::ListView,
                             {{"支付时间", 120}, {"订单编号", 150}, {"推广位", 120},
                              {"支付金额", 80}, {"预估佣金收入", 100}, {"订单状态", 120}}};

    // "  一键广播  "
    ListField broadcastSourceGroupList{registry_, "broadcastSourceGroupList", K::CheckListView,
                                       {{"序号", 40}, {"群名称", 150}, {"编号", 0}}};
    ButtonField loadBroadcastGroupsButton{registry_, "loadBroadcastGroupsButton"};
    ButtonField addBroadcastGroupsButton{registry_, "addBroadcastGroupsButton"};
    // Name and uin are columns 0 and 1, as in postingGroupList, but there is no PID column; a PID
    // cell passed along with a row would be dropped as extra.
    ListField broadcastGroupList{registry_, "broadcastGroupList", K::ListView,
                                 {{"群名称", 150}, {"uin", 0}}};
    TextField broadcastIntervalEdit{registry_, "broadcastIntervalEdit", K::Edit, "10"};
    TextField broadcastImageUrlEdit{registry_, "broadcastImageUrlEdit", K::Edit};
    TextField broadcastTextEdit{registry_, "broadcastTextEdit", K::MultiLineEdit};
    ButtonField broadcastStartButton{registry_, "broadcastStartButton"};

    // "  其他设置  "
    // OwnerChannel=ilink: whether the owner's channel is bound and connected.
    TextField ownerStatusLabel{registry_, "ownerStatusLabel", K::Label, "主人通道：未开启（config.ini 中 OwnerChannel=ilink）"};
    // Binds the owner's WeChat to a bot by QR code, in OwnerBindWindow.
    ButtonField bindOwnerButton{registry_, "bindOwnerButton"};
    // "  其他设置  "
    TextField linkCheckUrlEdit{registry_, "linkCheckUrlEdit", K::Edit, "https://p.pinduoduo.com/hT3kX9aQ"};
    TextField linkCheckPidEdit{registry_, "linkCheckPidEdit", K::Edit};
    ButtonField linkCheckButton{registry_, "linkCheckButton"};
    // Nine names, one to a line, with no line end after the last, so splitting at the line ends
    // gives no empty tenth entry.
    TextField randomEmojiEdit{registry_, "randomEmojiEdit", K::MultiLineEdit,
                              "爱心\r\n微笑\r\n鼓掌\r\n得意\r\n害羞\r\n呲牙\r\n强\r\n胜利\r\n奋斗"};
    ButtonField applyEmojiButton{registry_, "applyEmojiButton"};
    // Keeps its last kLogLinesKept lines only.
    TextField logEdit{registry_, "logEdit", K::MultiLineEdit};

    // AuthWindow; reset each time it opens, since it keeps nothing between openings.
    BrowserField authBrowser{registry_, "authBrowser"};
    // A label held as a ButtonField, since only its visibility and enabled state are kept here. A
    // label whose wording changes at run time needs a TextField, as passwordLoginStatusLabel has.
    ButtonField manualCodeLabel{registry_, "manualCodeLabel", K::Label};
    ButtonField openAuthPageLink{registry_, "openAuthPageLink", K::Hyperlink};
    TextField authCodeEdit{registry_, "authCodeEdit", K::Edit};
    ButtonField authByCodeButton{registry_, "authByCodeButton"};
    // SetText replaces the shown status only; DefaultText() keeps this wording, so a reset can
    // bring it back.
    TextField passwordLoginStatusLabel{registry_, "passwordLoginStatusLabel", K::Label,
                                       "账号密码登陆拼多多登录状态"};
    TextField loginMobileEdit{registry_, "loginMobileEdit", K::Edit};
    TextField loginPasswordEdit{registry_, "loginPasswordEdit", K::Edit};
    ButtonField passwordLoginButton{registry_, "passwordLoginButton"};
    ButtonField pidHelpLink{registry_, "pidHelpLink", K::Hyperlink};
    // The eleven fields from authBrowser to this one are named again in IsAuthWindowControl. A
    // field added or renamed here needs the same change there, or the function won't count it as
    // part of AuthWindow.
    TimerField authPollTimer{registry_, "authPollTimer"};

    // OwnerBindWindow: the owner's bind QR code and how the binding stands.
    PictureField ownerBindQrPicture{registry_, "ownerBindQrPicture"};
    TextField ownerBindStatusLabel{registry_, "ownerBindStatusLabel", K::Label};

    // Controls of AuthWindow, for resetting them when it opens.
    static bool IsAuthWindowControl(const std::string& name);

private:
    // Default member initializers may use names declared later in the class, so the fields above
    // can refer to this constant. As a constexpr pointer to a literal it is ready before any field
    // is built, whatever the declaration order.
    static constexpr const char* kCouponTemplate =
        "【商品名称】{商品名称}\r\n【拼团价】{原价}元\r\n现在下单还额外优惠券{券价格}元\r\n"
        "只需要{券后价格}元\r\n链接直接下单,免拼团\r\n{商品链接}";
    // Has no {券价格} or {券后价格}, as there is no coupon to describe, and mentions {红包} instead, which
    // the coupon text leaves out.
    static constexpr const char* kNoCouponTemplate =
        "【商品名称】{商品名称}\r\n【拼团价】{原价}元\r\n"
        "【内部优惠】从本信息链接中下单确认收货后，私聊发送红包+订单号给机器人，可额外获得红包{红包}元\r\n"
        "{商品链接}";
};

}  // namespace kestrin::state
